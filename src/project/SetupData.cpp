#include "project/SetupData.h"

#include "app/JsonFile.h"

#include <QDebug>
#include <QJsonObject>
#include <QRegularExpression>

namespace {
bool storeChanged(std::mutex& mutex, QString& field, const QString& value)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (field == value)
        return false;
    field = value;
    return true;
}

QString readLocked(std::mutex& mutex, const QString& field)
{
    std::lock_guard<std::mutex> lock(mutex);
    return field;
}
}

SetupData::SetupData(QObject* parent)
    : QObject(parent)
{
}

SetupData::~SetupData()
{
    qDebug() << "deleting SetupData";
}

QString SetupData::name() const { return readLocked(m_nameMutex, m_name); }
QString SetupData::description() const { return readLocked(m_descriptionMutex, m_description); }
QString SetupData::saveLocation() const { return readLocked(m_saveLocationMutex, m_saveLocation); }

void SetupData::setName(const QString& value)
{
    if (storeChanged(m_nameMutex, m_name, value))
        emit nameChanged();
}

void SetupData::setDescription(const QString& value)
{
    if (storeChanged(m_descriptionMutex, m_description, value))
        emit descriptionChanged();
}

void SetupData::setSaveLocation(const QString& value)
{
    if (storeChanged(m_saveLocationMutex, m_saveLocation, value))
        emit saveLocationChanged();
}

QString SetupData::localFileName(const QString& filename)
{
    // Only "/" + drive letter + ":" is a URL path of a drive; "/home/..." is already a path.
    static const QRegularExpression drivePath(QStringLiteral("^/[A-Za-z]:"));
    if (drivePath.match(filename).hasMatch())
        return filename.mid(1);
    return filename;
}

void SetupData::load(QString filename)
{
    setSaveLocation(localFileName(filename));
    readJsonFile(saveLocation(), [this](const QJsonObject& object) { deserialize(object); });
}

void SetupData::serialize(QJsonObject& out)
{
    qDebug() << "serializing setup";
    out.insert(QStringLiteral("name"), name());
    out.insert(QStringLiteral("description"), description());
}

void SetupData::deserialize(const QJsonObject& in)
{
    qDebug() << "deserializing setup";
    setName(in.value(QStringLiteral("name")).toString());
    setDescription(in.value(QStringLiteral("description")).toString());
}
