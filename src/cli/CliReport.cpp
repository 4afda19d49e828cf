/*
 * Turns gateways and meters into JSON values or plain-text lines. The list functions call the
 * per-gateway functions, which in turn use the per-meter ones, so both output forms read the same
 * view-model getters. The withMeters flag is handed down and decides how much detail appears.
 * Nothing is stored between calls, and the objects passed in are only read.
 */
#include "cli/CliReport.h"

#include "viewmodel/AcceptableProperties.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/WhitelistOrder.h"

#include <algorithm>

namespace cli {

namespace {

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// Slot 0 stands for "not in the list" and prints as a dash; the JSON output keeps the plain number
// 0.
QString slotText(uint16_t slot)
{
    return slot == 0 ? QStringLiteral("-") : QString::number(slot);
}

} // namespace

QString modeName(int mode)
{
    switch (mode) {
    case 1:
        return QStringLiteral("S");
    case 2:
        return QStringLiteral("T");
    case 3:
        return QStringLiteral("C");
    case 4:
        return QStringLiteral("C&T");
    default:
        return QStringLiteral("unknown");
    }
}

QList<GuiMeter*> whitelistedMeters(const GuiGateway& gateway)
{
    return whitelistedInSlotOrder(gateway);
}

// "keySet" tells only that a key exists. "data" needs both a received message and a successful
// decryption, so a message that arrived but could not be opened reports false.
QJsonObject meterJson(const GuiMeter& meter)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), meter.id());
    o.insert(QStringLiteral("secondaryAddress"), meter.secondaryId());
    o.insert(QStringLiteral("manufacturer"), meter.manufacturer());
    o.insert(QStringLiteral("version"), int(meter.version()));
    o.insert(QStringLiteral("medium"), meter.medium());
    o.insert(QStringLiteral("name"), meter.name());
    o.insert(QStringLiteral("rssi"), meter.signalStrength());
    o.insert(QStringLiteral("age"), meter.age());
    o.insert(QStringLiteral("radioScanListSlot"), int(meter.radioScanListSlot()));
    o.insert(QStringLiteral("whitelistSlot"), int(meter.whiteListSlot()));
    o.insert(QStringLiteral("encrypted"), meter.encrypted());
    o.insert(QStringLiteral("keySet"), meter.keyIsSet());
    o.insert(QStringLiteral("data"), meter.receivedMessage() && meter.couldDecrypt());
    return o;
}

// Without withMeters the object holds just identity and "answered"; firmware, mode, list counts
// and meters are left out entirely rather than written as empty values, so a consumer must test
// for the keys.
QJsonObject gatewayJson(const GuiGateway& gateway, bool withMeters)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), gateway.id());
    o.insert(QStringLiteral("secondaryAddress"), gateway.secondaryId());
    o.insert(QStringLiteral("manufacturer"), gateway.manufacturer());
    o.insert(QStringLiteral("version"), int(gateway.version()));
    o.insert(QStringLiteral("answered"), gateway.available());
    if (withMeters) {
        o.insert(QStringLiteral("firmware"), gateway.firmwareVersion());
        o.insert(QStringLiteral("mode"), modeName(gateway.transmissionMode()->value()));
        o.insert(QStringLiteral("rssiReporting"), gateway.rssiActive()->value());
        o.insert(QStringLiteral("ageReporting"), gateway.ageActive()->value());
        o.insert(QStringLiteral("radioScanListEntries"), int(gateway.radioScanListEntries()));
        o.insert(QStringLiteral("whitelistEntries"), int(gateway.whitelistEntries()));
        QJsonArray meters;
        for (GuiMeter* meter : gateway.meters())
            meters.append(meterJson(*meter));
        o.insert(QStringLiteral("meters"), meters);
        QJsonArray whitelist;
        // The whitelist holds ids alone, in slot order; the details of a meter are looked up by id
        // in "meters", which keeps the gateway's own order.
        for (GuiMeter* meter : whitelistedMeters(gateway))
            whitelist.append(meter->id());
        o.insert(QStringLiteral("whitelist"), whitelist);
    }
    return o;
}

QJsonArray gatewaysJson(const QList<GuiGateway*>& gateways, bool withMeters)
{
    QJsonArray array;
    for (GuiGateway* gateway : gateways)
        array.append(gatewayJson(*gateway, withMeters));
    return array;
}

QString gatewayLine(const GuiGateway& gateway)
{
    // The first arg call fills %1 to %6 in one pass, and each later call fills the lowest marker
    // left, so the order of the calls must follow the numbering. %9 becomes empty when the gateway
    // answered, and otherwise carries the note at the end of the line.
    return QStringLiteral("gateway %1  %2  firmware %3  mode %4  RSSI %5  age %6  radio scan list %7  whitelist %8%9")
        .arg(gateway.id(), gateway.secondaryId(),
             gateway.firmwareVersion().isEmpty() ? QStringLiteral("?") : gateway.firmwareVersion(),
             modeName(gateway.transmissionMode()->value()), yesNo(gateway.rssiActive()->value()),
             yesNo(gateway.ageActive()->value()))
        .arg(gateway.radioScanListEntries())
        .arg(gateway.whitelistEntries())
        .arg(gateway.available() ? QString() : QStringLiteral("  (did not answer)"));
}

QString meterLine(const GuiMeter& meter)
{
    // The same rule applies here: two texts fill %1 and %2, four single calls fill %3 to %6, and
    // the last call fills %7 to %11. Qt reads two-digit markers whole, so %10 is not taken for %1
    // followed by a zero.
    return QStringLiteral("  meter %1  %2 v%3  %4  RSSI %5  age %6  RSL %7  whitelist %8  encrypted %9  key %10  data %11")
        .arg(meter.id(), meter.manufacturer())
        .arg(meter.version())
        .arg(meter.medium().isEmpty() ? QStringLiteral("?") : meter.medium())
        .arg(meter.signalStrength())
        .arg(meter.age())
        .arg(slotText(meter.radioScanListSlot()), slotText(meter.whiteListSlot()), yesNo(meter.encrypted()),
             yesNo(meter.keyIsSet()), yesNo(meter.receivedMessage() && meter.couldDecrypt()));
}

// Every line ends in a newline, the last one included, so the result can be printed as it is; an
// empty list gives an empty string.
QString gatewaysText(const QList<GuiGateway*>& gateways, bool withMeters)
{
    QString text;
    for (GuiGateway* gateway : gateways) {
        text += gatewayLine(*gateway) + QLatin1Char('\n');
        if (!withMeters)
            continue;
        for (GuiMeter* meter : gateway->meters())
            text += meterLine(*meter) + QLatin1Char('\n');
    }
    return text;
}

} // namespace cli
