/*
 * Reads hexadecimal text into bytes, one blank-separated token at a time, and stops at the first
 * bad token with its line and column.
 */
#include "mbusdecode/MbusHexInput.h"

#include <cctype>

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Makes a token fit for an error message: control characters become '?', and more than 16
// characters are cut.
std::string printable(const std::string& token)
{
    std::string out;
    for (const char c : token.substr(0, 16))
        out.push_back(std::isprint(static_cast<unsigned char>(c)) ? c : '?');
    return token.size() > 16 ? out + "..." : out;
}

} // namespace

bool mbusParseHexBytes(const std::string& text, std::vector<unsigned char>& bytes, std::string& error)
{
    std::vector<unsigned char> out;
    size_t line = 1;
    size_t pos = 0;
    // Offset of the current line's first character. In "68 2" the second token starts at offset 3,
    // so it is reported at column 4.
    size_t lineStart = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '\n') {
            ++line;
            lineStart = ++pos;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        const std::string token = text.substr(pos, end - pos);
        const std::string where = "line " + std::to_string(line) + ", column " + std::to_string(pos - lineStart + 1);
        // Digits are checked before the length, so "6g8" is reported as not hexadecimal rather
        // than as odd.
        for (const char t : token) {
            if (hexDigit(t) < 0) {
                error = where + ": \"" + printable(token) + "\" is not hexadecimal";
                return false;
            }
        }
        if (token.size() % 2 != 0) {
            error = where + ": \"" + printable(token) + "\" is not made of whole byte pairs";
            return false;
        }
        for (size_t i = 0; i < token.size(); i += 2)
            out.push_back(static_cast<unsigned char>(hexDigit(token[i]) * 16 + hexDigit(token[i + 1])));
        pos = end;
    }
    if (out.empty()) {
        error = "no bytes given";
        return false;
    }
    // Assigned only on success; after an error the caller's bytes are unchanged.
    bytes = out;
    return true;
}
