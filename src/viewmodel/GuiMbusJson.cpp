// The file form of a bus: serial settings, filter and gateways.
#include "viewmodel/DeviceJson.h"
#include "viewmodel/FilterData.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/TaveloItemModel.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonValue>

void GuiMbus::serialize(QJsonObject& out)
{
    logSerializing("serializng mbus");
    out.insert(QStringLiteral("device"), port());
    out.insert(QStringLiteral("baudrate"), baud());
    QJsonObject filterObject;
    filter()->serialize(filterObject);
    out.insert(QStringLiteral("filter"), filterObject);
    QJsonArray gatewayArray;
    for (GuiGateway* gateway : gateways()) {
        QJsonObject object;
        gateway->serialize(object);
        gatewayArray.append(object);
    }
    out.insert(QStringLiteral("gateways"), gatewayArray);
}

void GuiMbus::deserialize(const QJsonObject& in)
{
    qDebug() << "deserializing mbus";
    setPort(in.value(QStringLiteral("device")).toString());
    setBaud(in.value(QStringLiteral("baudrate")).toInt());
    {
        // New gateways are filled before their rows join the tree, all in one insertion.
        const PendingRows::Batch newRows(m_newGatewayRows, m_itemModel->invisibleRootItem());
        for (const QJsonValue& value : arrayMember(in, QStringLiteral("gateways"))) {
            if (!value.isObject()) {
                qWarning() << "ignoring a stored gateway that is not an object";
                continue;
            }
            const QJsonObject element = value.toObject();
            findOrCreateGateway(storedSecondaryAddress(element))->deserialize(element);
        }
    }
    // Last, so the filter pass it starts sees every device.
    filter()->deserialize(objectMember(in, QStringLiteral("filter")));
}
