/*
 * Builds the setup as one JSON tree from the bottom up: meters go into their gateway's array,
 * gateways into the bus, the bus into the single project, with the key store beside it. A meter's
 * id and key are derived from its index in two places, through the same helpers, so the tree and
 * the key store agree.
 */
#include "ProjectFixture.h"

#include <QJsonArray>

#include <cstdint>

namespace {
const uint16_t kGatewayManufacturer = 0x4558; // QJX
const uint16_t kMeterManufacturer = 0x0443;   // ABC

// n as eight decimal digits in BCD.
uint32_t bcd(uint32_t n)
{
    // The lowest digit goes into the lowest nibble, so 50000012 becomes 0x50000012; digits past
    // the eighth are dropped.
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 4, n /= 10)
        value |= (n % 10) << shift;
    return value;
}

uint64_t address(uint8_t medium, uint8_t version, uint16_t manufacturer, uint32_t id)
{
    // Each part is widened before its shift, which would overflow a narrower type. Medium 7,
    // version 1, manufacturer 0x0443 and id 0x50000012 give 0x0701044350000012.
    return (uint64_t(medium) << 56) | (uint64_t(version) << 48) | (uint64_t(manufacturer) << 32) | id;
}

QJsonObject editable(const QJsonValue& value)
{
    return QJsonObject{{"dirty", false}, {"value", value}, {"backup", value}};
}

QString keyOf(int meter)
{
    // The product wraps at 64 bits, and its odd factor keeps it distinct for each meter; 16 fixed
    // digits fill the key up to 32.
    return QStringLiteral("%1").arg(uint64_t(meter) * 0x9E3779B97F4A7C15ull, 16, 16, QLatin1Char('0')).toUpper()
        + QStringLiteral("00112233445566778899AABBCCDDEEFF").left(16);
}

QJsonObject meterObject(int index)
{
    const uint32_t id = bcd(50000000 + uint32_t(index));
    const QString key = keyOf(index);
    // Every third meter is whitelisted and gets a slot from 8 to 70: meter 3 has 9, meter 189
    // wraps back to 8.
    const bool whitelisted = index % 3 == 0;
    return QJsonObject{
        {"name", QStringLiteral("Meter %1").arg(index)},
        {"secondaryAddress", QString::number(address(0x07, 1, kMeterManufacturer, id))},
        {"primaryAddress", editable(QString::number(index % 250))},
        {"addToWhitelist", editable(whitelisted)},
        {"key", editable(key)},
        {"importedKey", key},
        {"whiteListSlot", whitelisted ? 8 + (index / 3) % 63 : 0},
        {"radioScanListSlot", 20 + index % 200},
        {"signalStrength", -50 - index % 45},
        {"encrypted", index % 2 == 0},
        {"remoteKeySet", whitelisted},
        {"receivedMessage", whitelisted},
        {"couldDecrypt", whitelisted},
        {"timeSinceLastMessage", index % 600},
    };
}
}

QJsonObject makeSetupFixture(int meters, int gateways)
{
    QJsonArray gatewayArray;
    QJsonObject deviceKeys;
    for (int g = 0; g < gateways; ++g) {
        QJsonArray meterArray;
        // With 10 meters and 4 gateways, gateway 1 takes meters 1, 5 and 9.
        for (int m = g; m < meters; m += gateways) {
            meterArray.append(meterObject(m));
            // Device keys are filed under manufacturer and id alone, without the medium and
            // version held in secondaryAddress.
            const uint64_t device = (uint64_t(kMeterManufacturer) << 32) | bcd(50000000 + uint32_t(m));
            deviceKeys.insert(QString::number(device), keyOf(m));
        }
        gatewayArray.append(QJsonObject{
            {"name", QStringLiteral("Gateway %1").arg(g)},
            {"secondaryAddress", QString::number(address(0x36, 1, kGatewayManufacturer, bcd(31400000 + uint32_t(g))))},
            {"primaryAddress", editable(QString::number(g + 1))},
            {"transmissionMode", editable(4)},
            {"expanded", true},
            {"whiteListEntries", 63},
            {"radioScanListEntries", meterArray.size()},
            {"firmwareVersion", "1.10.1"},
            {"m_supportsRssiAndAge", true},
            {"ageActive", editable(true)},
            {"rssiActive", editable(true)},
            {"meters", meterArray},
        });
    }
    const QJsonObject filter{{"search", ""}, {"keyFilterMode", 0}, {"whiteListFilterMode", 0}, {"transmissionFilterMode", 0}};
    const QJsonObject mbus{{"device", "/dev/ttyUSB0"}, {"baudrate", 2400}, {"filter", filter}, {"gateways", gatewayArray}};
    const QJsonObject project{{"name", "Bench"}, {"description", ""}, {"uuid", "5F3A9C1E-2B4D-4E6F-8A7B-9C0D1E2F3A4B"}, {"mbus", mbus}};
    const QJsonObject keystore{{"defaultKeys", QJsonObject()}, {"deviceKeys", deviceKeys}, {"idKeys", QJsonObject()}};
    return QJsonObject{{"name", "Bench setup"}, {"description", ""}, {"keystore", keystore}, {"projects", QJsonArray{project}}};
}
