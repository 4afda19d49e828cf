/*
 * Holds one bus together with its name, description and uuid, and turns the whole into JSON and
 * back. Each text has its own mutex, and a setter emits its signal only when the stored value was
 * replaced. The counts are worked out on request by walking the bus's gateways and their meters.
 * The bus and the list row are made in the constructor and kept for the object's life.
 */
#include "project/ProjectData.h"

#include "app/LockedField.h"
#include "viewmodel/DeviceJson.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/TreeItem.h"

#include <QDebug>
#include <QJsonObject>
#include <QQmlEngine>
#include <QStandardItem>
#include <QUuid>

#include <set>

ProjectData::ProjectData(QObject* parent)
    : QObject(parent)
    , m_uuid(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , m_mbus(new GuiMbus())
{
    // A parentless object handed to QML by an invokable call may be garbage collected by the
    // engine; this keeps deletion in C++ hands.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
    m_treeItem = createBindingItem(this);
}

ProjectData::~ProjectData()
{
    qDebug() << "deleting ProjectData" << name();
    // The bus is deleted at once, or when an automatic whitelisting run on it has ended.
    GuiMbus::release(m_mbus);
    // A row of the setup's model is deleted with that model's row; one never added is ours.
    if (m_treeItem && !m_treeItem->model())
        delete m_treeItem;
}

QString ProjectData::name() const { return readLocked(m_nameMutex, m_name); }
QString ProjectData::description() const { return readLocked(m_descriptionMutex, m_description); }
QString ProjectData::uuid() const { return readLocked(m_uuidMutex, m_uuid); }

void ProjectData::setName(const QString& value)
{
    if (storeIfChanged(m_nameMutex, m_name, value))
        emit nameChanged();
}

void ProjectData::setDescription(const QString& value)
{
    if (storeIfChanged(m_descriptionMutex, m_description, value))
        emit descriptionChanged();
}

void ProjectData::setUuid(const QString& value)
{
    if (storeIfChanged(m_uuidMutex, m_uuid, value))
        emit uuidChanged();
}

int ProjectData::countGateways() const
{
    return m_mbus->gatewaysCount();
}

int ProjectData::countMeters() const
{
    int count = 0;
    for (GuiGateway* gateway : m_mbus->gateways())
        count += gateway->metersCount();
    return count;
}

int ProjectData::countDistinctMeters() const
{
    // Gateways listing meters {A, B} and {B, C} give 3 here, as the set drops the second B, but 4
    // in countMeters().
    std::set<MbusSecondaryAddress> meters;
    for (GuiGateway* gateway : m_mbus->gateways()) {
        for (GuiMeter* meter : gateway->meters())
            meters.insert(meter->secondaryAddress());
    }
    return int(meters.size());
}

void ProjectData::serialize(QJsonObject& out)
{
    logSerializing("serializing project");
    out.insert(QStringLiteral("name"), name());
    out.insert(QStringLiteral("description"), description());
    out.insert(QStringLiteral("uuid"), uuid());
    QJsonObject bus;
    m_mbus->serialize(bus);
    out.insert(QStringLiteral("mbus"), bus);
}

void ProjectData::deserialize(const QJsonObject& in)
{
    qDebug() << "deserializing project";
    setName(in.value(QStringLiteral("name")).toString());
    setDescription(in.value(QStringLiteral("description")).toString());
    const QString storedUuid = in.value(QStringLiteral("uuid")).toString().trimmed();
    // A missing or blank uuid leaves the one generated by the constructor, whereas a missing name
    // or description becomes empty.
    if (!storedUuid.isEmpty())
        setUuid(storedUuid);
    // Made after setName() so that it gets the name just read; it lives until the function returns
    // and so spans the bus's deserialize().
    const ReadingChannel reading(name());
    m_mbus->deserialize(in.value(QStringLiteral("mbus")).toObject());
}
