#pragma once

#include <cstdint>
#include <string>

// An exact decimal number: digits * 10^exponent, with a sign. Meter values are integers scaled
// by powers of ten, so keeping them in this form shows them without binary rounding.
struct MbusDecimal {
    bool negative = false;
    uint64_t digits = 0;
    int exponent = 0;

    // Plain decimal text: "-12.340", "1200", "0.005". Keeps the trailing zeros of a negative
    // exponent, since they show the meter's resolution.
    std::string toString() const;
    double toDouble() const;

    // The same value times 10^power (exact: only the exponent changes).
    MbusDecimal scaled(int power) const;

    // Exact sum; false when the digits would not fit 64 bits.
    static bool add(const MbusDecimal& a, const MbusDecimal& b, MbusDecimal& sum);

    // Reads a number in C notation ("-1.25", "3e-05"); false for anything else.
    static bool parse(const std::string& text, MbusDecimal& out);

    bool operator==(const MbusDecimal& other) const;
};
