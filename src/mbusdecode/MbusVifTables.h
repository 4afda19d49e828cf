#pragma once

#include "mbusdecode/MbusTerms.h"

// How a record's data are to be read, given its VIF.
enum class MbusCoding {
    Signed,        // measured quantity: signed integers, BCD with sign, reals
    Unsigned,      // counters, durations, flags
    Identifier,    // numbers and texts that name something: BCD keeps its leading zeros
    TimePoint,     // date (type G), date and time (F, I), time (J), chosen by the data size
    Manufacturer,  // three letters packed in 16 bits
    Hex,           // no standard meaning: shown as bytes
    Secret,        // access codes, passwords, keys: never shown
};

struct MbusVifMeaning {
    MbusTerms::Id quantity = MbusTerms::quantityUnknown;
    const char* unit = "";
    int exponent = 0;          // the value is the data times 10^exponent
    MbusCoding coding = MbusCoding::Signed;
    bool known = false;
};

// The primary VIF table (extension bit ignored). The extension indicators 0x7B/0x7D and the
// plain-text VIF 0x7C are the caller's.
MbusVifMeaning mbusPrimaryVif(unsigned char vif);
// The tables after VIF 0xFD and 0xFB, by the first VIFE (extension bit ignored).
MbusVifMeaning mbusVifTableFd(unsigned char vife);
MbusVifMeaning mbusVifTableFb(unsigned char vife);
