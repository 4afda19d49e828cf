#pragma once

#include "mbusdecode/MbusDecodedRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The data codings of EN 13757-3 records. Multi-byte values are sent least significant byte
// first. Every function reads exactly the bytes it is given.
namespace MbusValueCoding {

uint64_t unsignedInteger(const unsigned char* data, size_t len);   // len 0..8
int64_t signedInteger(const unsigned char* data, size_t len);      // len 1..8, two's complement

// BCD with the most significant digit F meaning minus (when signAllowed). False when any other
// digit is not decimal.
bool bcd(const unsigned char* data, size_t len, bool signAllowed, MbusDecimal& out);
// The BCD nibbles as they are, most significant first ("00123456", "12AB"): identifiers.
std::string bcdDigits(const unsigned char* data, size_t len);

// IEEE 754 single precision; the shortest decimal that reads back as the same float.
// False for NaN and infinities.
bool real32(const unsigned char* data, MbusDecimal& out);

// Time points. A value of kind None carries the reason it is unusable.
MbusDecodedValue dateG(const unsigned char* data);      // 2 bytes
MbusDecodedValue dateTimeF(const unsigned char* data);  // 4 bytes
MbusDecodedValue dateTimeI(const unsigned char* data);  // 6 bytes
MbusDecodedValue timeJ(const unsigned char* data);      // 3 bytes

// Text read as ISO 8859-1, returned as UTF-8; reversedText for text sent last character first.
std::string latin1Text(const unsigned char* data, size_t len);
std::string reversedText(const unsigned char* data, size_t len);
// "0A 1B 2C"
std::string hex(const unsigned char* data, size_t len);

} // namespace MbusValueCoding
