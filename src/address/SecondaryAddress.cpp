/*
 * Parses a secondary address from hexadecimal text and splits the 64-bit value into its fields.
 */
#include "address/SecondaryAddress.h"

#include "address/Manufacturer.h"
#include "address/MbusMedium.h"

#include <QDebug>
#include <QRegularExpression>

QString removeWhitespace(const QString& text)
{
    QString result = text.simplified();
    result.remove(QLatin1Char(' '));
    return result;
}

void parseSecondaryAddress(const QString& text, std::function<void(MbusSecondaryAddress)> onParsed)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{16}$"));
    const QString digits = removeWhitespace(text);
    bool ok = false;
    // The pattern is tested first because toULongLong alone would also take shorter texts; without
    // a match ok stays false.
    const MbusSecondaryAddress value = pattern.match(digits).hasMatch() ? digits.toULongLong(&ok, 16) : 0;
    if (!ok) {
        qDebug() << "secondary address has to be a hex string with exactly 16 characters, whitespace ingored";
        return;
    }
    if (onParsed)
        onParsed(value);
}

// Example: 0x0701044312345678 has medium code 0x07, version 0x01, manufacturer 0x0443 and id
// 0x12345678. The medium name comes from the shared table, so the first call may load it.
DecodedSecondaryAddress decodeSecondaryAddress(MbusSecondaryAddress address)
{
    DecodedSecondaryAddress decoded;
    decoded.id = static_cast<uint32_t>(address & 0xFFFFFFFFu);
    decoded.manufacturer = manufacturerToString(static_cast<uint16_t>((address >> 32) & 0xFFFFu));
    decoded.version = static_cast<uint8_t>((address >> 48) & 0xFFu);
    decoded.medium = getMbusMedium(static_cast<uint8_t>((address >> 56) & 0xFFu));
    return decoded;
}
