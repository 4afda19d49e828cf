#include "mbusdecode/MbusDecimal.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Multiplies by 10^count if the result fits.
bool timesTenPow(uint64_t value, int count, uint64_t& out)
{
    for (int i = 0; i < count; ++i) {
        if (value > std::numeric_limits<uint64_t>::max() / 10)
            return false;
        value *= 10;
    }
    out = value;
    return true;
}

} // namespace

std::string MbusDecimal::toString() const
{
    std::string text = std::to_string(digits);
    if (exponent > 0 && digits != 0) {
        text.append(static_cast<size_t>(exponent), '0');
    } else if (exponent < 0) {
        const size_t decimals = static_cast<size_t>(-static_cast<long>(exponent));
        if (text.size() <= decimals)
            text.insert(0, decimals - text.size() + 1, '0');
        text.insert(text.size() - decimals, 1, '.');
    }
    if (negative && digits != 0)
        text.insert(0, 1, '-');
    return text;
}

double MbusDecimal::toDouble() const
{
    const double value = static_cast<double>(digits) * std::pow(10.0, exponent);
    return negative ? -value : value;
}

MbusDecimal MbusDecimal::scaled(int power) const
{
    MbusDecimal result = *this;
    result.exponent += power;
    return result;
}

bool MbusDecimal::add(const MbusDecimal& a, const MbusDecimal& b, MbusDecimal& sum)
{
    const int exponent = a.exponent < b.exponent ? a.exponent : b.exponent;
    uint64_t x = 0;
    uint64_t y = 0;
    if (!timesTenPow(a.digits, a.exponent - exponent, x) || !timesTenPow(b.digits, b.exponent - exponent, y))
        return false;
    MbusDecimal result;
    result.exponent = exponent;
    if (a.negative == b.negative) {
        if (x > std::numeric_limits<uint64_t>::max() - y)
            return false;
        result.digits = x + y;
        result.negative = a.negative;
    } else if (x >= y) {
        result.digits = x - y;
        result.negative = a.negative;
    } else {
        result.digits = y - x;
        result.negative = b.negative;
    }
    if (result.digits == 0)
        result.negative = false;
    sum = result;
    return true;
}

bool MbusDecimal::parse(const std::string& text, MbusDecimal& out)
{
    MbusDecimal result;
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        result.negative = text[i++] == '-';
    bool anyDigit = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            if (result.digits > (std::numeric_limits<uint64_t>::max() - digit) / 10)
                return false;
            result.digits = result.digits * 10 + digit;
            if (point)
                --result.exponent;
            anyDigit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!anyDigit)
        return false;
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E')
            return false;
        const std::string rest = text.substr(i + 1);
        if (rest.empty() || rest.size() > 5)
            return false;
        char* end = nullptr;
        const long power = std::strtol(rest.c_str(), &end, 10);
        if (end == nullptr || *end != '\0')
            return false;
        result.exponent += static_cast<int>(power);
    }
    if (result.digits == 0)
        result.negative = false;
    out = result;
    return true;
}

bool MbusDecimal::operator==(const MbusDecimal& other) const
{
    return negative == other.negative && digits == other.digits && exponent == other.exponent;
}
