/*
 * Formats bytes and integers as upper-case hexadecimal text, compares dotted version strings and
 * reverses byte buffers in place. The other toHexString overloads and hexDump() end in the pointer
 * version, which holds the one formatting loop.
 */
#include "app/Helpers.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>

namespace {
const char kHexDigits[] = "0123456789ABCDEF";
}

QString toHexString(const unsigned char* data, size_t length, bool spaced, bool reversed)
{
    QString out;
    if (data == nullptr || length == 0)
        return out;
    out.reserve(static_cast<int>(length * 3));
    for (size_t i = 0; i < length; ++i) {
        // Reversal only changes the reading order: the bytes 0A FF give "0A FF", or "FF 0A" when
        // reversed.
        const unsigned char byte = data[reversed ? length - 1 - i : i];
        if (spaced && i > 0)
            out += QLatin1Char(' ');
        out += QLatin1Char(kHexDigits[byte >> 4]);
        out += QLatin1Char(kHexDigits[byte & 0x0F]);
    }
    return out;
}

QString toHexString(uint64_t value)
{
    unsigned char bytes[8];
    // The shifts take the highest byte first whatever the byte order of the machine, so 0x1234
    // ends in "12 34".
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
    return toHexString(bytes, sizeof bytes, true, false);
}

QString toHexString(uint32_t value)
{
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    return toHexString(bytes, sizeof bytes, false, false);
}

QString toHexString(const QByteArray& bytes)
{
    return toHexString(reinterpret_cast<const unsigned char*>(bytes.constData()),
                       static_cast<size_t>(bytes.size()), true, false);
}

void hexDump(const unsigned char* data, size_t length)
{
    qDebug().noquote() << toHexString(data, length, true, false);
}

void hexDump(const QByteArray& bytes)
{
    qDebug().noquote() << toHexString(bytes);
}

namespace {
// The leading run of decimal digits of a segment, as a number; saturates instead of overflowing.
unsigned long long segmentValue(const QString& segment)
{
    unsigned long long value = 0;
    for (const QChar c : segment) {
        // So "10-beta" counts as 10 and "beta" as 0.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        const unsigned digit = static_cast<unsigned>(c.unicode() - '0');
        // Tests before multiplying: value * 10 + digit fits exactly when value is at most (max -
        // digit) / 10.
        if (value > (~0ULL - digit) / 10)
            return ~0ULL;
        value = value * 10 + digit;
    }
    return value;
}
}

// Compares segment by segment as numbers and returns 1, -1 or 0. 1.10 is above 1.9, because 10 >
// 9, and a missing segment counts as 0, so 1.2 equals 1.2.0.
int compareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    const int count = std::max(left.size(), right.size());
    for (int i = 0; i < count; ++i) {
        const unsigned long long l = i < left.size() ? segmentValue(left.at(i)) : 0;
        const unsigned long long r = i < right.size() ? segmentValue(right.at(i)) : 0;
        if (l > r)
            return 1;
        if (l < r)
            return -1;
    }
    return 0;
}

void reverseBytes(unsigned char* data, size_t length)
{
    if (data == nullptr)
        return;
    std::reverse(data, data + length);
}
