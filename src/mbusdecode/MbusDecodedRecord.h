#pragma once

#include "mbusdecode/MbusDecimal.h"

#include <cstdint>
#include <string>
#include <vector>

// A text the user interface shows in the current language: the translation key, and the English
// text for when the key is empty (a meter's own plain-text unit) or the table lacks it.
struct MbusTerm {
    std::string key;
    std::string english;

    bool operator==(const MbusTerm& other) const { return key == other.key && english == other.english; }
};

enum class MbusValueKind {
    None,     // no value: no data, or the meter marks it invalid / not available
    Number,   // number, exact
    Text,     // text, identifiers with leading zeros
    Date,     // "YYYY-MM-DD"
    DateTime, // "YYYY-MM-DDThh:mm" or with ":ss"
    Time,     // "hh:mm:ss"
    Hex,      // bytes without a standard meaning, as "0A 1B"
};

struct MbusDecodedValue {
    MbusValueKind kind = MbusValueKind::None;
    MbusDecimal number;             // for Number
    std::string text;               // for every other kind except None (UTF-8)
    MbusTerm unavailable;           // for None: why the meter gives no value; empty when it sent no data

    // The value as text: the number, the text, the date; empty for None.
    std::string toString() const;
};

// The DIF's function field.
enum class MbusRecordFunction { Instantaneous = 0, Maximum = 1, Minimum = 2, DuringError = 3 };

struct MbusDecodedRecord {
    MbusTerm quantity;                 // "Energy", a meter's plain text, or "unknown"
    std::vector<MbusTerm> qualifiers;  // what VIF extensions say about the value
    std::string unit;                  // "Wh", "m³", "°C"; empty for dimensionless values
    MbusDecodedValue value;
    uint64_t storage = 0;
    uint32_t tariff = 0;
    uint32_t subunit = 0;
    MbusRecordFunction function = MbusRecordFunction::Instantaneous;
    std::vector<unsigned char> raw;    // the record's bytes as on the wire
    std::string error;                 // why the record cannot be decoded; empty when it can

    bool ok() const { return error.empty(); }
    bool known() const;                // false when the standard gives its VIF no meaning

    // English quantity with its qualifiers: "Volume flow, maximum ... per hour".
    std::string quantityText() const;
    // Value and unit as people read them: energy in kWh or GJ, power in kW; the value is the
    // text of the why-not for a missing value, and of the error for an undecodable record.
    void displayParts(std::string& shownValue, std::string& shownUnit) const;
    // Value with unit for people: "234.567 m³", "12345.678 kWh", "2026-12-01".
    std::string displayText() const;
};

MbusTerm mbusFunctionTerm(MbusRecordFunction function);
