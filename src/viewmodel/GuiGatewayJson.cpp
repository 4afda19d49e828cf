// The file form of a gateway: the device members, its state as last read, and its meters.
#include "viewmodel/DeviceJson.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMeter.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonValue>

namespace {
QJsonObject propertyObject(JsonSerializable& property)
{
    QJsonObject object;
    property.serialize(object);
    return object;
}

// Counts of list entries are never negative nor above what a slot number holds.
MbusSlot slotCount(const QJsonValue& value)
{
    return static_cast<MbusSlot>(qBound(0, value.toInt(), 0xFFFF));
}
}

void GuiGateway::serialize(QJsonObject& out)
{
    qDebug() << "serialing gateway";
    GuiDevice::serialize(out);
    out.insert(QStringLiteral("transmissionMode"), propertyObject(*transmissionMode()));
    out.insert(QStringLiteral("expanded"), expanded());
    out.insert(QStringLiteral("whiteListEntries"), int(whitelistEntries()));
    out.insert(QStringLiteral("radioScanListEntries"), int(radioScanListEntries()));
    out.insert(QStringLiteral("firmwareVersion"), firmwareVersion());
    out.insert(QStringLiteral("m_supportsRssiAndAge"), supportsRssiAndAge());
    out.insert(QStringLiteral("ageActive"), propertyObject(*ageActive()));
    out.insert(QStringLiteral("rssiActive"), propertyObject(*rssiActive()));
    QJsonArray meterArray;
    for (GuiMeter* meter : meters()) {
        QJsonObject object;
        meter->serialize(object);
        meterArray.append(object);
    }
    out.insert(QStringLiteral("meters"), meterArray);
}

void GuiGateway::deserialize(const QJsonObject& in)
{
    qDebug() << "deserialing gateway";
    GuiDevice::deserialize(in);
    transmissionMode()->deserialize(objectMember(in, QStringLiteral("transmissionMode")));
    setExpanded(in.value(QStringLiteral("expanded")).toBool());
    setWhitelistEntries(slotCount(in.value(QStringLiteral("whiteListEntries"))));
    setRadioScanListEntries(slotCount(in.value(QStringLiteral("radioScanListEntries"))));
    setFirmwareVersion(in.value(QStringLiteral("firmwareVersion")).toString());
    setSupportsRssiAndAge(in.value(QStringLiteral("m_supportsRssiAndAge")).toBool());
    ageActive()->deserialize(objectMember(in, QStringLiteral("ageActive")));
    rssiActive()->deserialize(objectMember(in, QStringLiteral("rssiActive")));
    qDebug() << "Gateway" << in.value(QStringLiteral("name")).toString();
    const QJsonArray meterArray = arrayMember(in, QStringLiteral("meters"));
    bool added = false;
    for (const QJsonValue& value : meterArray) {
        if (!value.isObject()) {
            qWarning() << "ignoring a stored meter that is not an object";
            continue;
        }
        const QJsonObject element = value.toObject();
        createMeter(storedSecondaryAddress(element))->deserialize(element);
        added = true;
    }
    if (added)
        emit metersChanged();
}
