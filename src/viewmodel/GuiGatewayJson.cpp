// The file form of a gateway: the device members, its state as last read, and its meters.
#include "viewmodel/DeviceJson.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMeter.h"

#include "mbus/TaveloEnums.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace {
// Each property writes into an object of its own, so the keys it uses, such as "value" and
// "backup" of the mode, cannot clash with the gateway's keys.
QJsonObject propertyObject(JsonSerializable& property)
{
    QJsonObject object;
    property.serialize(object);
    return object;
}

// The editable mode holds the transmission mode plus one. Any other number would go out as a
// mode code no gateway knows, which gateways acknowledge and ignore: a failed switch shown as
// done.
bool isStoredTransmissionMode(const QJsonValue& value)
{
    // A missing or non-numeric value reads as 0 and is judged like any other number.
    const int mode = value.toInt(0);
    return mode >= TaveloEnums::TransmissionModeS + 1 && mode <= TaveloEnums::TransmissionModeCaT + 1;
}

// Counts of list entries are never negative nor above what a slot number holds.
MbusSlot slotCount(const QJsonValue& value)
{
    // A count of -5 becomes 0 and 70000 becomes 65535, while a missing or non-numeric entry gives
    // 0.
    return static_cast<MbusSlot>(qBound(0, value.toInt(), 0xFFFF));
}
}

void GuiGateway::serialize(QJsonObject& out)
{
    logSerializing("serialing gateway");
    GuiDevice::serialize(out);
    out.insert(QStringLiteral("transmissionMode"), propertyObject(*transmissionMode()));
    out.insert(QStringLiteral("expanded"), expanded());
    out.insert(QStringLiteral("whiteListEntries"), int(whitelistEntries()));
    out.insert(QStringLiteral("radioScanListEntries"), int(radioScanListEntries()));
    out.insert(QStringLiteral("firmwareVersion"), firmwareVersion());
    // The key is spelled like the member, and deserialize() looks up exactly this text. Changing
    // it on one side only would make stored gateways load with false.
    out.insert(QStringLiteral("m_supportsRssiAndAge"), supportsRssiAndAge());
    out.insert(QStringLiteral("ageActive"), propertyObject(*ageActive()));
    out.insert(QStringLiteral("rssiActive"), propertyObject(*rssiActive()));
    QJsonArray meterArray;
    // The array keeps the order of creation, and deserialize() creates the meters in array order,
    // so a saved and reloaded gateway lists them as before.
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
    const QJsonObject mode = objectMember(in, QStringLiteral("transmissionMode"));
    // Both the edited value and its backup must pass. If either is out of range the whole stored
    // property is skipped, and the gateway keeps the mode it had before loading.
    if (isStoredTransmissionMode(mode.value(QStringLiteral("value")))
        && isStoredTransmissionMode(mode.value(QStringLiteral("backup")))) {
        transmissionMode()->deserialize(mode);
    } else {
        qWarning().noquote() << "ignoring a stored transmission mode that no gateway knows:"
                             << QJsonDocument(mode).toJson(QJsonDocument::Compact);
    }
    // A missing key reads as false, so such a file loads the gateway collapsed, although a new
    // gateway starts expanded.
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
    {
        // The inner block limits the batch's lifetime to the loop, so it has ended before
        // metersChanged goes out.
        const PendingRows::Batch newRows(m_newMeterRows, treeItem());
        for (const QJsonValue& value : meterArray) {
            if (!value.isObject()) {
                qWarning() << "ignoring a stored meter that is not an object";
                continue;
            }
            const QJsonObject element = value.toObject();
            // The address is taken from the stored object first because a meter cannot be created
            // without one. The same object then fills in the rest of the new meter.
            createMeter(storedSecondaryAddress(element))->deserialize(element);
            added = true;
        }
    }
    // One signal covers the whole array, and an array without a single usable meter sends none.
    if (added)
        emit metersChanged();
}
