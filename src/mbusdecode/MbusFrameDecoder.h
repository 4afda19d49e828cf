#pragma once

#include "mbusdecode/MbusDecodedRecord.h"

#include <string>
#include <vector>

struct _mbus_frame;

struct MbusDecodedHeader {
    std::string id;              // identification number, most significant digit first
    std::string manufacturer;    // three letters (variable data only)
    unsigned version = 0;
    unsigned medium = 0;
    unsigned accessNumber = 0;
    unsigned status = 0;
    unsigned signature = 0;      // as sent, low byte first
};

struct MbusDecodedFrame {
    enum class Type { Variable, Fixed, Error };
    Type type = Type::Variable;
    MbusDecodedHeader header;    // Variable; Fixed fills id, access number and status
    std::vector<MbusDecodedRecord> records;
    bool moreRecordsFollow = false;
    int errorCode = 0;           // Error: the code of a CI 0x70 reply
};

// Decodes the application data of a slave reply. False, with the reason in error, when the link
// library cannot parse it; records that parse but cannot be decoded carry their own error.
bool mbusDecodeFrame(const _mbus_frame& frame, MbusDecodedFrame& out, std::string& error);
