// The file form of a meter: the device members, the user's wishes and what the gateway said.
#include "viewmodel/DeviceJson.h"
#include "viewmodel/GuiMeter.h"

#include <QJsonValue>

namespace {
QJsonObject propertyObject(JsonSerializable& property)
{
    QJsonObject object;
    property.serialize(object);
    return object;
}

MbusSlot slotNumber(const QJsonValue& value)
{
    return static_cast<MbusSlot>(qBound(0, value.toInt(), 0xFFFF));
}
}

void GuiMeter::serialize(QJsonObject& out)
{
    GuiDevice::serialize(out);
    out.insert(QStringLiteral("addToWhitelist"), propertyObject(*doWhitelist()));
    out.insert(QStringLiteral("key"), propertyObject(*key()));
    out.insert(QStringLiteral("importedKey"), providedKey());
    out.insert(QStringLiteral("whiteListSlot"), int(whiteListSlot()));
    out.insert(QStringLiteral("radioScanListSlot"), int(radioScanListSlot()));
    out.insert(QStringLiteral("signalStrength"), signalStrength());
    out.insert(QStringLiteral("encrypted"), encrypted());
    out.insert(QStringLiteral("remoteKeySet"), keyIsSet());
    out.insert(QStringLiteral("receivedMessage"), receivedMessage());
    out.insert(QStringLiteral("couldDecrypt"), couldDecrypt());
    out.insert(QStringLiteral("timeSinceLastMessage"), age());
}

void GuiMeter::deserialize(const QJsonObject& in)
{
    GuiDevice::deserialize(in);
    doWhitelist()->deserialize(objectMember(in, QStringLiteral("addToWhitelist")));
    key()->deserialize(objectMember(in, QStringLiteral("key")));
    setProvidedKey(in.value(QStringLiteral("importedKey")).toString());
    setWhiteListSlot(slotNumber(in.value(QStringLiteral("whiteListSlot"))));
    setRadioScanListSlot(slotNumber(in.value(QStringLiteral("radioScanListSlot"))));
    setSignalStrength(in.value(QStringLiteral("signalStrength")).toInt());
    setEncrypted(in.value(QStringLiteral("encrypted")).toBool());
    setKeyIsSet(in.value(QStringLiteral("remoteKeySet")).toBool());
    setReceivedMessage(in.value(QStringLiteral("receivedMessage")).toBool());
    setCouldDecrypt(in.value(QStringLiteral("couldDecrypt")).toBool());
    setAge(in.value(QStringLiteral("timeSinceLastMessage")).toInt());
}
