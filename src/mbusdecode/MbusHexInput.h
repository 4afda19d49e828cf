#pragma once

#include <string>
#include <vector>

// Bytes written as hexadecimal pairs, separated by blanks or line breaks ("68 25 25 68" or
// "68252568"). False, with where and what went wrong in error, for anything else.
bool mbusParseHexBytes(const std::string& text, std::vector<unsigned char>& bytes, std::string& error);
