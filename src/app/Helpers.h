#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Upper-case hexadecimal, two digits per byte; empty text for zero bytes.
QString toHexString(const unsigned char* data, size_t length, bool spaced, bool reversed);
// Eight bytes, most significant first, spaced ("07 01 04 43 12 34 56 78").
QString toHexString(uint64_t value);
// Four bytes, most significant first, not spaced ("12345678").
QString toHexString(uint32_t value);
// Bytes in order, spaced.
QString toHexString(const QByteArray& bytes);

// Logs one debug message holding every byte as "%02X", separated by spaces.
void hexDump(const unsigned char* data, size_t length);
void hexDump(const QByteArray& bytes);

// Dotted versions compared segment by segment as numbers; a missing segment counts as 0.
// Returns 1 when a is greater, -1 when smaller, 0 when equal.
int compareVersions(const QString& a, const QString& b);

// Reverses a byte string in place.
void reverseBytes(unsigned char* data, size_t length);
