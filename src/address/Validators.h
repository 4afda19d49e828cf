#pragma once

#include <QString>

// Each validator first normalises `text` in place (no whitespace left), then matches it.
bool isValidManufacturer(QString& text); // three letters
bool isValidId(QString& text);           // eight decimal digits
bool isValidKey(QString& text);          // 32 hexadecimal digits
