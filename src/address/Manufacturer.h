#pragma once

#include <QString>

#include <cstdint>

// EN 13757-3 manufacturer id <-> three letters (A..Z = 1..26 in three 5-bit fields).
// Both are safe to call from any thread.
QString manufacturerToString(uint16_t id);
// Returns 0 (and logs) for anything that is not exactly three letters.
int manufacturerFromString(const QString& code);
