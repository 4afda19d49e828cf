/*
 * Turns the raw data bytes of a meter record into numbers, dates and text. Whole numbers are
 * assembled by unsignedInteger, and signedInteger and real32 reinterpret its result. The time
 * points cut bit fields out of the bytes, check their ranges and return either ISO-style text or a
 * value that holds a reason instead. No state is kept between calls, so they can come in any
 * order, but the caller must pick the function that fits the record and pass as many bytes as the
 * header states.
 */
#include "mbusdecode/MbusValueCoding.h"

#include "mbusdecode/MbusTerms.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The kind keeps its default here; only the reason is filled in, so callers must look at the kind
// before using the text.
MbusDecodedValue unavailable(MbusTerms::Id reason)
{
    MbusDecodedValue v;
    v.unavailable = MbusTerms::term(reason);
    return v;
}

// Two-digit years of old meters: 81..99 are 1981..1999, 0..80 are 2000..2080. A hundred-year
// field, where the coding has one, counts centuries from 1900.
int fullYear(int year, int hundreds)
{
    if (hundreds == 0)
        return year <= 80 ? 2000 + year : 1900 + year;
    // The field has two bits, so hundreds is 1..3 here: 1 with year 24 gives 2024, 2 gives 2124.
    return 1900 + 100 * hundreds + year;
}

bool leapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool validDate(int year, int month, int day)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it indexes the table below. Month 0, as in all-zero bytes,
    // is refused here.
    if (month < 1 || month > 12 || day < 1)
        return false;
    // February gets its 29th day from the full year, so the century matters: 29 February 2000
    // passes, 2100 does not.
    const int last = days[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
    return day <= last;
}

std::string twoDigits(int n)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

std::string isoDate(int year, int month, int day)
{
    // The year is not padded; fullYear yields 1981 to 2299 for the years that pass the callers'
    // checks, so it has four digits.
    return std::to_string(year) + "-" + twoDigits(month) + "-" + twoDigits(day);
}

// Year bits shared by types F, G and I: three low bits above the day, four high bits above the month.
int sevenBitYear(unsigned char dayByte, unsigned char monthByte)
{
    // Bytes AF 23 give 0x20 >> 1 = 16 and 0xA0 >> 5 = 5, so year 21; the remaining bits are day 15
    // and month 3. The result can reach 127, so callers must refuse values above 99.
    return ((monthByte & 0xF0) >> 1) | ((dayByte & 0xE0) >> 5);
}

MbusDecodedValue dateValue(MbusValueKind kind, const std::string& text)
{
    MbusDecodedValue v;
    v.kind = kind;
    v.text = text;
    return v;
}

void appendUtf8(std::string& out, unsigned char c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else {
        // ISO 8859-1 codes equal the first 256 Unicode code points, so two bytes are enough: E9
        // becomes C3 A9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

uint64_t MbusValueCoding::unsignedInteger(const unsigned char* data, size_t len)
{
    // Works down from the last byte, the most significant: 34 12 gives 0x12, then 0x1234. Length 0
    // gives 0; beyond 8 bytes the top ones would be shifted out.
    uint64_t value = 0;
    for (size_t i = len; i > 0; --i)
        value = (value << 8) | data[i - 1];
    return value;
}

int64_t MbusValueCoding::signedInteger(const unsigned char* data, size_t len)
{
    uint64_t value = unsignedInteger(data, len);
    // FE FF is 0xFFFE with its top bit set; filling bits 16 to 63 with ones gives -2. Eight bytes
    // already fill the value, and a shift by 64 would be undefined.
    if (len > 0 && len < 8 && (data[len - 1] & 0x80))
        value |= ~uint64_t(0) << (8 * len);   // extend the sign
    return static_cast<int64_t>(value);
}

bool MbusValueCoding::bcd(const unsigned char* data, size_t len, bool signAllowed, MbusDecimal& out)
{
    // Built in a local so that out stays untouched when a digit is refused.
    MbusDecimal result;
    for (size_t i = len; i > 0; --i) {
        const unsigned char byte = data[i - 1];
        for (int shift = 4; shift >= 0; shift -= 4) {
            const unsigned digit = (byte >> shift) & 0x0F;
            const bool mostSignificant = i == len && shift == 4;
            // Only the very first nibble may be the sign: 23 F1 reads as F, 1, 2, 3 and gives
            // -123. An F anywhere else fails the digit check below.
            if (mostSignificant && signAllowed && digit == 0x0F) {
                result.negative = true;
                continue;
            }
            if (digit > 9)
                return false;
            result.digits = result.digits * 10 + digit;
        }
    }
    // Avoids a negative zero from data such as 00 F0.
    if (result.digits == 0)
        result.negative = false;
    out = result;
    return true;
}

std::string MbusValueCoding::bcdDigits(const unsigned char* data, size_t len)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = len; i > 0; --i) {
        text.push_back(kHex[data[i - 1] >> 4]);
        text.push_back(kHex[data[i - 1] & 0x0F]);
    }
    return text;
}

bool MbusValueCoding::real32(const unsigned char* data, MbusDecimal& out)
{
    const uint32_t bits = static_cast<uint32_t>(unsignedInteger(data, 4));
    float value = 0;
    static_assert(sizeof value == sizeof bits, "float is 32 bits");
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value))
        return false;
    char buf[32];
    // Nine significant digits are enough to tell any two floats apart, so the loop ends with an
    // exact text at the latest there. The float nearest 0.1 stops at precision 1 with "0.1"
    // instead of showing its binary rounding error. Large or tiny values come out in exponent
    // form, which parse has to accept.
    for (int precision = 1; precision <= 9; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(value));
        if (std::strtof(buf, nullptr) == value)
            break;
    }
    return MbusDecimal::parse(buf, out);
}

MbusDecodedValue MbusValueCoding::dateG(const unsigned char* d)
{
    const int day = d[0] & 0x1F;
    const int month = d[1] & 0x0F;
    const int year = sevenBitYear(d[0], d[1]);
    const int full = fullYear(year, 0);
    if (year > 99 || !validDate(full, month, day))
        return unavailable(MbusTerms::valueInvalidDate);
    return dateValue(MbusValueKind::Date, isoDate(full, month, day));
}

MbusDecodedValue MbusValueCoding::dateTimeF(const unsigned char* d)
{
    if (d[0] & 0x80)   // IV: the meter marks the time invalid
        return unavailable(MbusTerms::valueInvalid);
    const int minute = d[0] & 0x3F;
    const int hour = d[1] & 0x1F;
    // Two bits above the hour select the century; zero means the meter gives none and fullYear
    // decides by the two-digit year.
    const int hundreds = (d[1] >> 5) & 0x03;
    const int day = d[2] & 0x1F;
    const int month = d[3] & 0x0F;
    const int year = sevenBitYear(d[2], d[3]);
    const int full = fullYear(year, hundreds);
    // The masks let through minutes up to 63 and hours up to 31, so the ranges need their own
    // check.
    if (year > 99 || minute > 59 || hour > 23 || !validDate(full, month, day))
        return unavailable(MbusTerms::valueInvalidDate);
    return dateValue(MbusValueKind::DateTime,
                     isoDate(full, month, day) + "T" + twoDigits(hour) + ":" + twoDigits(minute));
}

MbusDecodedValue MbusValueCoding::dateTimeI(const unsigned char* d)
{
    const int second = d[0] & 0x3F;
    const int minute = d[1] & 0x3F;
    const int hour = d[2] & 0x1F;
    const int day = d[3] & 0x1F;
    const int month = d[4] & 0x0F;
    const int year = sevenBitYear(d[3], d[4]);
    const int full = fullYear(year, 0);
    if (year > 99 || second > 59 || minute > 59 || hour > 23 || !validDate(full, month, day))
        return unavailable(MbusTerms::valueInvalidDate);
    return dateValue(MbusValueKind::DateTime, isoDate(full, month, day) + "T" + twoDigits(hour) + ":"
                                                  + twoDigits(minute) + ":" + twoDigits(second));
}

MbusDecodedValue MbusValueCoding::timeJ(const unsigned char* d)
{
    const int second = d[0] & 0x3F;
    const int minute = d[1] & 0x3F;
    const int hour = d[2] & 0x1F;
    if (second > 59 || minute > 59 || hour > 23)
        return unavailable(MbusTerms::valueInvalidDate);
    return dateValue(MbusValueKind::Time, twoDigits(hour) + ":" + twoDigits(minute) + ":" + twoDigits(second));
}

std::string MbusValueCoding::latin1Text(const unsigned char* data, size_t len)
{
    std::string text;
    for (size_t i = 0; i < len; ++i)
        appendUtf8(text, data[i]);
    return text;
}

std::string MbusValueCoding::reversedText(const unsigned char* data, size_t len)
{
    // Bytes are reversed before the conversion; reversing finished UTF-8 would swap the halves of
    // two-byte characters.
    std::string text;
    for (size_t i = len; i > 0; --i)
        appendUtf8(text, data[i - 1]);
    return text;
}

// Keeps the order in which the bytes were sent, unlike bcdDigits, which starts at the last one.
std::string MbusValueCoding::hex(const unsigned char* data, size_t len)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < len; ++i) {
        if (i > 0)
            text.push_back(' ');
        text.push_back(kHex[data[i] >> 4]);
        text.push_back(kHex[data[i] & 0x0F]);
    }
    return text;
}
