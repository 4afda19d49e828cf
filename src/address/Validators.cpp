/*
 * Checks typed-in meter fields by pattern after stripping whitespace.
 */
#include "address/Validators.h"

#include "address/SecondaryAddress.h"

#include <QRegularExpression>

namespace {
// Rewrites the caller's text even when the match then fails.
bool normaliseAndMatch(QString& text, const QRegularExpression& pattern)
{
    text = removeWhitespace(text);
    return pattern.match(text).hasMatch();
}
}

bool isValidManufacturer(QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z]{3}$"));
    return normaliseAndMatch(text, pattern);
}

// Decimal digits only, as each stands for one BCD digit.
bool isValidId(QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{8}$"));
    return normaliseAndMatch(text, pattern);
}

// 32 hexadecimal digits make 16 bytes.
bool isValidKey(QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return normaliseAndMatch(text, pattern);
}
