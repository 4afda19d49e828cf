#pragma once

#include "address/MbusTypes.h"
#include "app/JsonSerializable.h"
#include "mbus/MbusResult.h"
#include "project/KeyRecord.h"

#include <QString>

#include <cstdint>
#include <map>
#include <string>

// The known AES keys: per device (manufacturer and identification number), per identification
// number, and per manufacturer. The most specific key wins. Used on the GUI thread only.
class KeyStore : public JsonSerializable
{
public:
    enum class Scope { Device, Id, Manufacturer };
    // One entry: the map it is in, its name there (see removeKey) and its key.
    struct Entry
    {
        Scope scope = Scope::Device;
        MbusSecondaryAddress name = 0;
        std::string key; // empty: no entry
    };

    // Status 1 and the key when one applies to `address` (any version and medium), else status 0.
    MbusResult<std::string> findKey(MbusSecondaryAddress address) const;
    // The entry findKey takes its key from; an empty key when none applies.
    Entry findEntry(MbusSecondaryAddress address) const;

    // Stores a complete record in the map its fields select; logs and ignores an incomplete one.
    void addKey(const KeyRecord& record);

    // Each validates `text` (whitespace removed) and sets the field, or logs why not.
    static void setKeyText(KeyRecord& record, QString text);
    static void setIdText(KeyRecord& record, QString text);
    static void setManufacturerText(KeyRecord& record, QString text);

    void clear();
    // Takes every key of `other`, as addKey would.
    struct MergeCounts
    {
        int added = 0;     // for a device, id or manufacturer without a key so far
        int replaced = 0;  // in place of a different key
        int unchanged = 0; // the store had this very key already
    };
    MergeCounts merge(const KeyStore& other);
    // Drops one entry: a device key (address with version and medium zero), an id key (BCD
    // identification number) or a manufacturer key (manufacturer id). False when there is none.
    bool removeKey(Scope scope, MbusSecondaryAddress name);
    // Logs which devices, ids and manufacturers have keys; never the keys themselves.
    void printKeys() const;

    void serialize(QJsonObject& out) override;
    // Adds to and overwrites what the store holds; entries that are not a valid key under a
    // valid name are logged and skipped.
    void deserialize(const QJsonObject& in) override;

    // Device keys are indexed by the secondary address with version and medium zero.
    const std::map<MbusSecondaryAddress, std::string>& deviceKeys() const { return m_deviceKeys; }
    const std::map<uint32_t, std::string>& idKeys() const { return m_idKeys; }
    const std::map<uint16_t, std::string>& manufacturerKeys() const { return m_manufacturerKeys; }

private:
    std::map<MbusSecondaryAddress, std::string> m_deviceKeys;
    std::map<uint32_t, std::string> m_idKeys;
    std::map<uint16_t, std::string> m_manufacturerKeys;
};

// Whether a cell of an outside file holds (part of) a key: such a cell is never shown.
bool looksLikeKey(const QString& text);

// A cell of an outside file as it may appear in the log: cut to a readable length, and hidden
// when it looks like (part of) a key that landed in the wrong column.
QString cellForLog(const QString& text);
