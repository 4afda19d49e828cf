/*
 * Sets the keys in the setup's store against what the meters of one channel hold and how their
 * last telegrams went, and returns the findings. collectKeyIssues first walks the channel's
 * meters: meterIssue fills in who is concerned with a provisional step, and withProof may overrule
 * that step once the store's key has been tried on the telegram. It then gathers the addresses of
 * all meters in the setup and lets collectStale append the unused store entries, so meter findings
 * come before stale ones. Nothing is written or removed here; the findings only name the step.
 */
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

// The id holds one decimal digit per four bits, so base 16 prints it as read on the meter:
// 0x00123456 gives "00123456". Upper case matters only for digits A to F.
QString bcdText(uint32_t id)
{
    return QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0')).toUpper();
}

// Slot 7 is the first that passes. Meters in lower slots get no finding of their own, yet their
// addresses still keep store entries from counting as stale.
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

// With the meter's own telegram at hand, the store's key is tried on it, and the step follows
// from what it does: write it (or, when it is what the receiver was last given, read again:
// the telegram may predate it), drop or replace it as wrong; without a key the user acts.
KeyIssue withProof(KeyIssue issue, const GuiMeter& meter, const KeyStore::Entry& entry)
{
    const KeyProof proof = proveKey(meter, QString::fromStdString(entry.key));
    issue.proof = proof.verdict;
    if (!entry.key.empty())
        issue.keyName = keyEntryName(entry.scope, entry.name);
    switch (proof.verdict) {
    case KeyProof::Opens:
        // ReadAgain arrives here when this very key was already written, so turning it into SetKey
        // would only repeat the write.
        if (issue.action != KeyIssue::ReadAgain)
            issue.action = KeyIssue::SetKey;
        break;
    case KeyProof::DoesNotOpen:
        // This overrules even ReadAgain. Scope and name are needed because the key may come from
        // an id or manufacturer entry, not only from one for this device.
        issue.action = KeyIssue::RemoveKey;
        issue.scope = entry.scope;
        issue.storeName = entry.name;
        issue.failedCheck = proof.check;
        break;
    case KeyProof::NoKey:
        issue.action = KeyIssue::NoAction;
        break;
    case KeyProof::NoTelegram:
        // Without a telegram nothing is proven, and the caller's provisional step stands.
        break;
    }
    return issue;
}

// The store's entries that name none of the meters.
void collectStale(const KeyStore& store, const std::set<MbusSecondaryAddress>& meters, std::vector<KeyIssue>* issues)
{
    // Keeps the id (low 32 bits) and the manufacturer (next 16) and drops version and medium:
    // 0x0704044312345678 becomes 0x044312345678. Device entries are looked up unmasked, so their
    // names must have the top 16 bits clear to match.
    const MbusSecondaryAddress deviceBits = 0x0000FFFFFFFFFFFFull;
    std::set<MbusSecondaryAddress> devices;
    std::set<uint32_t> ids;
    std::set<uint16_t> manufacturers;
    for (MbusSecondaryAddress address : meters) {
        devices.insert(address & deviceBits);
        ids.insert(uint32_t(address & 0xFFFFFFFFu));
        manufacturers.insert(uint16_t((address >> 32) & 0xFFFFu));
    }
    // The name is laid out by scope: a device name has the manufacturer above bit 32, a
    // manufacturer name has it in the low 16 bits. The gateway and meter addresses stay 0, as no
    // meter is involved.
    auto stale = [issues](KeyStore::Scope scope, MbusSecondaryAddress name) {
        KeyIssue issue;
        issue.kind = KeyIssue::StaleKey;
        issue.action = KeyIssue::RemoveKey;
        issue.scope = scope;
        issue.storeName = name;
        if (scope != KeyStore::Scope::Id)
            issue.manufacturer = manufacturerToString(uint16_t(scope == KeyStore::Scope::Device ? name >> 32 : name));
        if (scope != KeyStore::Scope::Manufacturer)
            issue.meterId = bcdText(uint32_t(name & 0xFFFFFFFFu));
        issue.subject = keyEntryName(scope, name);
        issues->push_back(issue);
    };
    for (const auto& entry : store.deviceKeys()) {
        if (!devices.count(entry.first))
            stale(KeyStore::Scope::Device, entry.first);
    }
    // Each scope is judged by itself: an id entry is in use once a meter has that id, even if a
    // device entry exists for the same meter.
    for (const auto& entry : store.idKeys()) {
        if (!ids.count(entry.first))
            stale(KeyStore::Scope::Id, entry.first);
    }
    for (const auto& entry : store.manufacturerKeys()) {
        if (!manufacturers.count(entry.first))
            stale(KeyStore::Scope::Manufacturer, entry.first);
    }
}

} // namespace

QString keyEntryName(KeyStore::Scope scope, MbusSecondaryAddress name)
{
    switch (scope) {
    case KeyStore::Scope::Device:
        return manufacturerToString(uint16_t(name >> 32)) + QLatin1Char(' ') + bcdText(uint32_t(name & 0xFFFFFFFFu));
    case KeyStore::Scope::Id:
        return bcdText(uint32_t(name & 0xFFFFFFFFu));
    case KeyStore::Scope::Manufacturer:
        return manufacturerToString(uint16_t(name));
    }
    // Reached only with a value outside the three scopes.
    return QString();
}

QString keyEntrySource(KeyStore::Scope scope, MbusSecondaryAddress name)
{
    const char* kind = scope == KeyStore::Scope::Device ? "device key " : scope == KeyStore::Scope::Id ? "id key " : "manufacturer key ";
    return QLatin1String(kind) + keyEntryName(scope, name);
}

// "00 11 aa\tff" becomes "0011AAFF". Neither length nor digits are checked, and a text of blanks
// alone comes out empty, which collectKeyIssues takes as no key.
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
            const KeyStore::Entry entry = store.findEntry(meter->secondaryAddress());
            const QString storeKey = normalizedKey(QString::fromStdString(entry.key));
            const KeyIssue::Action setFromStore = storeKey.isEmpty() ? KeyIssue::NoAction : KeyIssue::SetKey;
            // The received message is tested first so that a meter not heard yet is not taken for
            // one with a wrong key.
            const bool undecryptable = meter->receivedMessage() && !meter->couldDecrypt();
            const bool needsKey = meter->encrypted() || undecryptable;
            // The tests run from no key through undecryptable to mismatch, and each of the first
            // two ends with continue, so a meter yields at most one finding.
            if (!meter->keyIsSet()) {
                if (needsKey)
                    issues.push_back(withProof(meterIssue(KeyIssue::MissingKey, setFromStore, *gateway, *meter), *meter, entry));
                continue;
            }
            // What this program last wrote into the slot, when it did.
            const QString written = normalizedKey(meter->key()->backup());
            if (undecryptable) {
                // With the store's key already written, only a new reading can tell more.
                const bool storeKeyWritten = !storeKey.isEmpty() && written == storeKey;
                issues.push_back(withProof(meterIssue(KeyIssue::WrongKey, storeKey.isEmpty() || storeKeyWritten ? KeyIssue::ReadAgain : KeyIssue::SetKey,
                                                      *gateway, *meter),
                                           *meter, entry));
                continue;
            }
            // Both keys must be known to differ: a slot key that this program did not write leaves
            // nothing to compare. No proof is tried, so the finding keeps NoTelegram.
            if (!written.isEmpty() && !storeKey.isEmpty() && written != storeKey)
                issues.push_back(meterIssue(KeyIssue::KeyMismatch, KeyIssue::SetKey, *gateway, *meter));
        }
    }
    // The store serves the whole setup, so judging by this channel alone would report the keys of
    // other channels as stale.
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
