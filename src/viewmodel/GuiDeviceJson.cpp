// The file form shared by gateways and meters: name, secondary address and primary address.
#include "viewmodel/DeviceJson.h"
#include "viewmodel/GuiDevice.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonValue>

MbusSecondaryAddress storedSecondaryAddress(const QJsonObject& element)
{
    const QJsonValue value = element.value(QStringLiteral("secondaryAddress"));
    bool isNumber = false;
    const qulonglong address = value.toString().toULongLong(&isNumber, 10);
    if (!isNumber) {
        qWarning() << "stored device has no valid secondary address, filed under 0:" << value.toString().left(40);
        return 0;
    }
    return address;
}

QJsonObject objectMember(const QJsonObject& in, const QString& name)
{
    const QJsonValue value = in.value(name);
    if (!value.isObject() && !value.isUndefined())
        qWarning() << "stored member" << name << "is not an object, read as empty";
    return value.toObject();
}

QJsonArray arrayMember(const QJsonObject& in, const QString& name)
{
    const QJsonValue value = in.value(name);
    if (!value.isArray() && !value.isUndefined())
        qWarning() << "stored member" << name << "is not a list, read as empty";
    return value.toArray();
}

void GuiDevice::serialize(QJsonObject& out)
{
    out.insert(QStringLiteral("name"), name());
    out.insert(QStringLiteral("secondaryAddress"), QString::number(secondaryAddress()));
    QJsonObject primary;
    if (primaryId())
        primaryId()->serialize(primary);
    out.insert(QStringLiteral("primaryAddress"), primary);
}

void GuiDevice::deserialize(const QJsonObject& in)
{
    setName(in.value(QStringLiteral("name")).toString());
    if (primaryId())
        primaryId()->deserialize(objectMember(in, QStringLiteral("primaryAddress")));
}
