#include "project/SetupData.h"

#include "app/JsonFile.h"
#include "app/LocalFileName.h"
#include "project/KeyFileImport.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>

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

// Every setup file this program writes has both; a document with neither (text that is not
// JSON, the settings file, another program's JSON) is not read into the setup.
bool isSetupDocument(const QJsonObject& object)
{
    return object.value(QStringLiteral("projects")).isArray() || object.value(QStringLiteral("keystore")).isObject();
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
    return ::localFileName(filename);
}

void SetupData::clear()
{
    m_keyStore.clear();
}

bool SetupData::save()
{
    return writeJsonFile(saveLocation(), [this](QJsonObject& object) { serialize(object); },
                         NewFileAccess::OwnerOnly);
}

bool SetupData::save(QString filename)
{
    setSaveLocation(localFileName(filename));
    return save();
}

void SetupData::load(QString filename)
{
    setSaveLocation(localFileName(filename));
    const QString path = saveLocation();
    readJsonFile(path, [this, &path](const QJsonObject& object) {
        if (!isSetupDocument(object)) {
            qWarning() << "not a setup file, nothing loaded:" << path;
            return;
        }
        deserialize(object);
    });
}

void SetupData::loadKeys(QString filename)
{
    importKeyFile(m_keyStore, localFileName(filename));
}

void SetupData::serialize(QJsonObject& out)
{
    qDebug() << "serializing setup";
    QJsonObject keys;
    m_keyStore.serialize(keys);
    out.insert(QStringLiteral("keystore"), keys);
    out.insert(QStringLiteral("name"), name());
    out.insert(QStringLiteral("description"), description());
    out.insert(QStringLiteral("projects"), QJsonArray());
}

void SetupData::deserialize(const QJsonObject& in)
{
    qDebug() << "deserializing setup";
    setName(in.value(QStringLiteral("name")).toString());
    setDescription(in.value(QStringLiteral("description")).toString());
    m_keyStore.deserialize(in.value(QStringLiteral("keystore")).toObject());
}
