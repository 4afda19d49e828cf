#include "commissioning/KeyIssues.h"

#include "address/Manufacturer.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"
#include "viewmodel/AcceptableProperties.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <QRegularExpression>

#include <set>

namespace {

QString bcdText(uint32_t id)
{
    return QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0')).toUpper();
}

bool listed(uint16_t slot)
{
    return slot > 6;
}

KeyIssue meterIssue(KeyIssue::Kind kind, KeyIssue::Action action, const GuiGateway& gateway, const GuiMeter& meter)
{
    KeyIssue issue;
    issue.kind = kind;
    issue.action = action;
    issue.gateway = gateway.secondaryAddress();
    issue.meter = meter.secondaryAddress();
    issue.gatewayId = gateway.id();
    issue.meterId = meter.id();
    issue.manufacturer = meter.manufacturer();
    issue.subject = meter.id();
    return issue;
}

// The store's entries that name none of the meters.
void collectStale(const KeyStore& store, const std::set<MbusSecondaryAddress>& meters, std::vector<KeyIssue>* issues)
{
    const MbusSecondaryAddress deviceBits = 0x0000FFFFFFFFFFFFull;
    std::set<MbusSecondaryAddress> devices;
    std::set<uint32_t> ids;
    std::set<uint16_t> manufacturers;
    for (MbusSecondaryAddress address : meters) {
        devices.insert(address & deviceBits);
        ids.insert(uint32_t(address & 0xFFFFFFFFu));
        manufacturers.insert(uint16_t((address >> 32) & 0xFFFFu));
    }
    auto stale = [issues](KeyStore::Scope scope, MbusSecondaryAddress name, const QString& manufacturer, const QString& id) {
        KeyIssue issue;
        issue.kind = KeyIssue::StaleKey;
        issue.action = KeyIssue::RemoveKey;
        issue.scope = scope;
        issue.storeName = name;
        issue.manufacturer = manufacturer;
        issue.meterId = id;
        issue.subject = manufacturer.isEmpty() ? id : id.isEmpty() ? manufacturer : manufacturer + QLatin1Char(' ') + id;
        issues->push_back(issue);
    };
    for (const auto& entry : store.deviceKeys()) {
        if (!devices.count(entry.first))
            stale(KeyStore::Scope::Device, entry.first, manufacturerToString(uint16_t(entry.first >> 32)),
                  bcdText(uint32_t(entry.first & 0xFFFFFFFFu)));
    }
    for (const auto& entry : store.idKeys()) {
        if (!ids.count(entry.first))
            stale(KeyStore::Scope::Id, entry.first, QString(), bcdText(entry.first));
    }
    for (const auto& entry : store.manufacturerKeys()) {
        if (!manufacturers.count(entry.first))
            stale(KeyStore::Scope::Manufacturer, entry.first, manufacturerToString(entry.first), QString());
    }
}

} // namespace

QString normalizedKey(const QString& key)
{
    QString text = key;
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text.toUpper();
}

std::vector<KeyIssue> collectKeyIssues(const GuiMbus& bus, const SetupData& setup)
{
    std::vector<KeyIssue> issues;
    const KeyStore& store = setup.keyStore();
    for (GuiGateway* gateway : bus.gateways()) {
        for (GuiMeter* meter : gateway->meters()) {
            if (!listed(meter->whiteListSlot()))
                continue;
            const MbusResult<std::string> found = store.findKey(meter->secondaryAddress());
            const QString storeKey = found.status == 1 ? normalizedKey(QString::fromStdString(found.value)) : QString();
            const KeyIssue::Action setFromStore = storeKey.isEmpty() ? KeyIssue::NoAction : KeyIssue::SetKey;
            const bool undecryptable = meter->receivedMessage() && !meter->couldDecrypt();
            const bool needsKey = meter->encrypted() || undecryptable;
            if (!meter->keyIsSet()) {
                if (needsKey)
                    issues.push_back(meterIssue(KeyIssue::MissingKey, setFromStore, *gateway, *meter));
                continue;
            }
            // What this program last wrote into the slot, when it did.
            const QString written = normalizedKey(meter->key()->backup());
            if (undecryptable) {
                // With the store's key already written, only a new reading can tell more.
                const bool storeKeyWritten = !storeKey.isEmpty() && written == storeKey;
                issues.push_back(meterIssue(KeyIssue::WrongKey, storeKey.isEmpty() || storeKeyWritten ? KeyIssue::ReadAgain : KeyIssue::SetKey,
                                            *gateway, *meter));
                continue;
            }
            if (!written.isEmpty() && !storeKey.isEmpty() && written != storeKey)
                issues.push_back(meterIssue(KeyIssue::KeyMismatch, KeyIssue::SetKey, *gateway, *meter));
        }
    }
    std::set<MbusSecondaryAddress> meters;
    for (ProjectData* project : setup.projects()) {
        for (GuiGateway* gateway : project->mbus()->gateways()) {
            for (GuiMeter* meter : gateway->meters())
                meters.insert(meter->secondaryAddress());
        }
    }
    // A bus that belongs to no project of the setup (a channel being made) counts as well.
    for (GuiGateway* gateway : bus.gateways()) {
        for (GuiMeter* meter : gateway->meters())
            meters.insert(meter->secondaryAddress());
    }
    collectStale(store, meters, &issues);
    return issues;
}
