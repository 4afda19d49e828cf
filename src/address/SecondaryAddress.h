#pragma once

#include "address/MbusTypes.h"

#include <QString>

#include <cstdint>
#include <functional>

// The readable parts of one secondary address.
struct DecodedSecondaryAddress
{
    uint32_t id = 0;       // identification number, BCD as on the wire
    QString manufacturer;  // three letters
    uint8_t version = 0;
    QString medium;        // name from the medium table, empty for an unknown code
};

// Collapses whitespace runs, trims, then drops every space: the result holds no whitespace.
QString removeWhitespace(const QString& text);

// Calls onParsed only when `text`, without whitespace, is exactly 16 hexadecimal digits
// (medium first, identification number last); otherwise logs and does nothing.
void parseSecondaryAddress(const QString& text, std::function<void(MbusSecondaryAddress)> onParsed);

DecodedSecondaryAddress decodeSecondaryAddress(MbusSecondaryAddress address);
