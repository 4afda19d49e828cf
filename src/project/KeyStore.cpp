#include "project/KeyStore.h"

#include "address/Manufacturer.h"
#include "address/SecondaryAddress.h"
#include "address/Validators.h"
#include "app/Helpers.h"

#include <QDebug>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

namespace {
const MbusSecondaryAddress kDeviceBits = 0x0000FFFFFFFFFFFFull; // manufacturer and id
const int kLoggedCellLength = 40;

const char* const kDefaultKeys = "defaultKeys";
const char* const kDeviceKeys = "deviceKeys";
const char* const kIdKeys = "idKeys";

void logBanner(const char* title)
{
    qDebug() << "======================";
    qDebug() << title;
    qDebug() << "======================";
}

template <typename Key>
QJsonObject toJson(const std::map<Key, std::string>& keys)
{
    QJsonObject object;
    for (const auto& entry : keys)
        object.insert(QString::number(entry.first), QString::fromStdString(entry.second));
    return object;
}

// A saved store is outside input when it is read back: keep only valid keys under names that
// fit the map, so a hand-edited or foreign file cannot put a bogus key on a meter.
template <typename Key>
void readKeys(const QJsonObject& in, const char* member, uint64_t largestName, std::map<Key, std::string>& keys)
{
    const QJsonValue value = in.value(QLatin1String(member));
    if (value.isUndefined())
        return;
    if (!value.isObject()) {
        qWarning() << "keystore:" << member << "is not an object, ignored";
        return;
    }
    const QJsonObject object = value.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        bool isNumber = false;
        const qulonglong name = it.key().toULongLong(&isNumber, 10);
        if (!isNumber || name > largestName) {
            qWarning() << "keystore: ignoring entry of" << member << "with invalid name" << cellForLog(it.key());
            continue;
        }
        QString key = it.value().toString();
        if (!it.value().isString() || !isValidKey(key)) {
            qWarning() << "keystore: ignoring invalid key of" << member << "entry" << it.key();
            continue;
        }
        keys[static_cast<Key>(name)] = key.toStdString();
    }
}

template <typename Key>
void mergeKeys(const std::map<Key, std::string>& from, std::map<Key, std::string>& into, KeyStore::MergeCounts& counts)
{
    for (const auto& entry : from) {
        auto it = into.find(entry.first);
        if (it == into.end())
            ++counts.added;
        else if (it->second == entry.second)
            ++counts.unchanged;
        else
            ++counts.replaced;
        into[entry.first] = entry.second;
    }
}
}

bool looksLikeKey(const QString& text)
{
    // Half a key or more in a row.
    static const QRegularExpression keyLike(QStringLiteral("[0-9a-fA-F]{16}"));
    return keyLike.match(removeWhitespace(text)).hasMatch();
}

QString cellForLog(const QString& text)
{
    // A key in the wrong column must not reach the log.
    if (looksLikeKey(text))
        return QStringLiteral("(hidden, looks like a key)");
    if (text.size() > kLoggedCellLength)
        return text.left(kLoggedCellLength) + QStringLiteral("...");
    return text;
}

MbusResult<std::string> KeyStore::findKey(MbusSecondaryAddress address) const
{
    Entry entry = findEntry(address);
    if (entry.key.empty())
        return {0, std::string()};
    return {1, std::move(entry.key)};
}

KeyStore::Entry KeyStore::findEntry(MbusSecondaryAddress address) const
{
    const auto device = m_deviceKeys.find(address & kDeviceBits);
    if (device != m_deviceKeys.end())
        return {Scope::Device, device->first, device->second};
    const auto id = m_idKeys.find(static_cast<uint32_t>(address & 0xFFFFFFFFu));
    if (id != m_idKeys.end())
        return {Scope::Id, id->first, id->second};
    const auto manufacturer = m_manufacturerKeys.find(static_cast<uint16_t>((address >> 32) & 0xFFFFu));
    if (manufacturer != m_manufacturerKeys.end())
        return {Scope::Manufacturer, manufacturer->first, manufacturer->second};
    return Entry();
}

bool KeyStore::removeKey(Scope scope, MbusSecondaryAddress name)
{
    switch (scope) {
    case Scope::Device:
        return m_deviceKeys.erase(name) > 0;
    case Scope::Id:
        return name <= 0xFFFFFFFFu && m_idKeys.erase(static_cast<uint32_t>(name)) > 0;
    case Scope::Manufacturer:
        return name <= 0xFFFFu && m_manufacturerKeys.erase(static_cast<uint16_t>(name)) > 0;
    }
    return false;
}

void KeyStore::addKey(const KeyRecord& record)
{
    if (!record.isComplete()) {
        qDebug() << "invalid :(";
        return;
    }
    qDebug() << "valid!";
    const std::string key = record.key.toStdString();
    if (record.hasId && record.hasManufacturer)
        m_deviceKeys[(static_cast<MbusSecondaryAddress>(record.manufacturer) << 32) + record.id] = key;
    else if (record.hasId)
        m_idKeys[record.id] = key;
    else
        m_manufacturerKeys[record.manufacturer] = key;
}

void KeyStore::setKeyText(KeyRecord& record, QString text)
{
    if (!isValidKey(text)) {
        qDebug() << "invalid key";
        return;
    }
    record.key = text;
    record.hasKey = true;
}

void KeyStore::setIdText(KeyRecord& record, QString text)
{
    if (!isValidId(text)) {
        qDebug() << "invalid id" << cellForLog(text);
        return;
    }
    // The eight decimal digits read as hexadecimal are the BCD value.
    record.id = text.toUInt(nullptr, 16);
    record.hasId = true;
}

void KeyStore::setManufacturerText(KeyRecord& record, QString text)
{
    if (!isValidManufacturer(text)) {
        qDebug() << "invalid manufacturer" << cellForLog(text);
        return;
    }
    record.manufacturer = static_cast<uint16_t>(manufacturerFromString(text));
    record.hasManufacturer = true;
}

void KeyStore::clear()
{
    m_deviceKeys.clear();
    m_idKeys.clear();
    m_manufacturerKeys.clear();
}

KeyStore::MergeCounts KeyStore::merge(const KeyStore& other)
{
    MergeCounts counts;
    mergeKeys(other.m_deviceKeys, m_deviceKeys, counts);
    mergeKeys(other.m_idKeys, m_idKeys, counts);
    mergeKeys(other.m_manufacturerKeys, m_manufacturerKeys, counts);
    return counts;
}

void KeyStore::printKeys() const
{
    if (!m_deviceKeys.empty()) {
        logBanner("device keys");
        for (const auto& entry : m_deviceKeys) {
            const QString manufacturer = manufacturerToString(static_cast<uint16_t>(entry.first >> 32));
            qDebug().noquote() << QStringLiteral("%1").arg(entry.first, 12, 16, QLatin1Char('0')).toUpper()
                               << manufacturer << toHexString(static_cast<uint32_t>(entry.first & 0xFFFFFFFFu));
        }
    }
    if (!m_idKeys.empty()) {
        logBanner("idOnly keys");
        for (const auto& entry : m_idKeys)
            qDebug().noquote() << toHexString(entry.first);
    }
    if (!m_manufacturerKeys.empty()) {
        logBanner("manufacturerOnly keys");
        for (const auto& entry : m_manufacturerKeys)
            qDebug().noquote() << manufacturerToString(entry.first);
    }
}

void KeyStore::serialize(QJsonObject& out)
{
    logSerializing("serializing keystore");
    out.insert(QLatin1String(kDefaultKeys), toJson(m_manufacturerKeys));
    out.insert(QLatin1String(kDeviceKeys), toJson(m_deviceKeys));
    out.insert(QLatin1String(kIdKeys), toJson(m_idKeys));
}

void KeyStore::deserialize(const QJsonObject& in)
{
    qDebug() << "deserializing keystore";
    readKeys(in, kDefaultKeys, 0xFFFFu, m_manufacturerKeys);
    readKeys(in, kDeviceKeys, kDeviceBits, m_deviceKeys);
    readKeys(in, kIdKeys, 0xFFFFFFFFu, m_idKeys);
}
