// The gateway's two lists in its meter objects: reads and merges, whitelist entries, keys,
// meter information, list deletes and bulk whitelisting.
#include "viewmodel/GuiGateway.h"

#include "address/SecondaryAddress.h"
#include "app/Helpers.h"
#include "gateway/MbusGateway.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/FilterData.h"
#include "viewmodel/GatewayCompletion.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/PagedSlots.h"

#include <QDebug>
#include <QRegularExpression>
#include <QStandardItem>

#include <memory>

namespace {
QString idText(MbusSecondaryAddress address)
{
    return toHexString(static_cast<uint32_t>(address & 0xFFFFFFFFu));
}

// Per-meter operations report on the GUI thread, also when they stop before sending.
void reportFailure(const GuiGateway::VoidCallback& callback)
{
    if (callback)
        GuiMbusEntity::postToGuiThread([callback]() { callback(failedResult<void*>()); });
}
}

GuiMeter* GuiGateway::createMeter(MbusSecondaryAddress address)
{
    auto* meter = new GuiMeter(this, address);
    meter->loadKeyFromKeyStore();
    {
        std::lock_guard<std::mutex> lock(m_metersMutex);
        m_meterIndex.emplace(address, meter); // an address already present keeps its meter
        m_meters.append(meter);
    }
    if (treeItem())
        treeItem()->appendRow(meter->treeItem());
    return meter;
}

GuiMeter* GuiGateway::findOrCreateMeter(MbusSecondaryAddress address)
{
    const auto it = m_meterIndex.find(address);
    return it != m_meterIndex.end() ? it->second : createMeter(address);
}

void GuiGateway::clearRadioScanListState()
{
    for (const auto& entry : m_meterIndex)
        entry.second->setRadioScanListSlot(0);
    setRadioScanListEntries(0);
}

void GuiGateway::clearWhitelistState(bool withReception)
{
    for (const auto& entry : m_meterIndex)
        entry.second->clearWhitelistState(withReception);
    setWhitelistEntries(0);
}

void GuiGateway::mergeRadioScanList(const std::list<RadioScanListEntry>& entries)
{
    clearRadioScanListState();
    const int n = static_cast<int>(entries.size());
    int i = 0;
    for (const RadioScanListEntry& entry : entries) {
        GuiMeter* meter = findOrCreateMeter(entry.secondaryAddress);
        meter->setSignalStrength(entry.rssi);
        meter->setEncrypted(entry.encrypted);
        meter->setRadioScanListSlot(pagedSlot(i++, n, kRadioScanListPageSize));
    }
    setRadioScanListEntries(static_cast<uint16_t>(n));
    emit metersChanged();
}

void GuiGateway::mergeWhitelist(const std::list<WhitelistEntry>& entries)
{
    clearWhitelistState(false);
    const int n = static_cast<int>(entries.size());
    int i = 0;
    for (const WhitelistEntry& entry : entries) {
        const DecodedSecondaryAddress decoded = decodeSecondaryAddress(entry.secondaryAddress);
        qDebug() << "id:" << toHexString(decoded.id);
        qDebug() << "manufacturer:" << decoded.manufacturer;
        qDebug() << "version:" << int(decoded.version);
        qDebug() << "medium:" << decoded.medium;
        qDebug() << "hasKey:" << entry.hasKey;
        qDebug() << QString(49, QLatin1Char('='));
        GuiMeter* meter = findOrCreateMeter(entry.secondaryAddress);
        meter->setKeyIsSet(entry.hasKey);
        meter->doWhitelist()->accept(true);
        meter->setWhiteListSlot(pagedSlot(i++, n, kWhitelistPageSize));
    }
    setWhitelistEntries(static_cast<uint16_t>(n));
    setWhitelistConfirmed(true);
    emit metersChanged();
}

void GuiGateway::setWhitelistConfirmed(bool confirmed)
{
    if (m_whitelistConfirmed.exchange(confirmed) && !confirmed)
        qWarning().noquote() << "whitelist of receiver" << id()
                             << "is uncertain after a failed change: no whitelist change is sent before it is read again";
}

bool GuiGateway::slotsConfirmedFor(const char* change) const
{
    if (m_whitelistConfirmed)
        return true;
    qWarning().noquote() << "whitelist of receiver" << id() << "not read since it was loaded or since a change failed;"
                         << change << "refused, refresh the receiver first";
    return false;
}

void GuiGateway::refreshMeterList()
{
    refreshMeterList(RadioScanListCallback([](MbusResult<std::list<RadioScanListEntry>>) {}));
}

void GuiGateway::refreshMeterList(RadioScanListCallback callback)
{
    if (!onBus("radio scan list read")) {
        if (callback)
            postToGuiThread([callback]() { callback(failedResult<std::list<RadioScanListEntry>>()); });
        return;
    }
    qDebug() << "refresh meter list";
    const QPointer<GuiMbusEntity> self = guard();
    const ReadTracking tracking = track(RefreshProgress::Part::RadioScanList, radioScanListEntries());
    m_gateway->readRadioScanList([self, callback, tracking](MbusResult<std::list<RadioScanListEntry>> result) {
        tracking.end(result.status == 1 ? int(result.value.size()) : 0);
        backOnGuiThread(
            self,
            [result, callback](GuiGateway* gateway) {
                if (result.status == 1) {
                    qDebug() << "scan list fetch success";
                    gateway->mergeRadioScanList(result.value);
                } else {
                    qDebug() << "scan list fetch failed";
                }
                if (callback)
                    callback(result);
            },
            [callback]() {
                if (callback)
                    callback(failedResult<std::list<RadioScanListEntry>>());
            });
    }, tracking.hook());
}

void GuiGateway::refreshWhiteList()
{
    refreshWhiteList(WhitelistCallback([](MbusResult<std::list<WhitelistEntry>>) {}));
}

void GuiGateway::refreshWhiteList(WhitelistCallback callback)
{
    if (!onBus("whitelist read")) {
        if (callback)
            postToGuiThread([callback]() { callback(failedResult<std::list<WhitelistEntry>>()); });
        return;
    }
    runWhitelistChange([this, callback]() { startWhitelistRead(callback); },
                       [callback]() {
                           if (callback)
                               postToGuiThread([callback]() { callback(failedResult<std::list<WhitelistEntry>>()); });
                       });
}

void GuiGateway::startWhitelistRead(WhitelistCallback callback)
{
    qDebug() << "refresh WHITELIST CALLED";
    const QPointer<GuiMbusEntity> self = guard();
    const ReadTracking tracking = track(RefreshProgress::Part::Whitelist, whitelistEntries());
    m_gateway->readWhitelist([self, callback, tracking](MbusResult<std::list<WhitelistEntry>> result) {
        tracking.end(result.status == 1 ? int(result.value.size()) : 0);
        backOnGuiThread(
            self,
            [result, callback](GuiGateway* gateway) {
                if (result.status == 1) {
                    qDebug() << "whitelist fetch success";
                    gateway->mergeWhitelist(result.value);
                } else {
                    qDebug() << "whitelist fetch failed";
                }
                gateway->whitelistChangeDone();
                if (callback)
                    callback(result);
            },
            [callback]() {
                if (callback)
                    callback(failedResult<std::list<WhitelistEntry>>());
            });
    }, tracking.hook());
}

void GuiGateway::addMeter(QString secondaryAddress)
{
    if (!onBus("add meter"))
        return;
    parseSecondaryAddress(secondaryAddress, [this](MbusSecondaryAddress address) {
        // A second object for a listed meter would leave the index pointing at the first.
        if (m_meterIndex.count(address)) {
            qDebug() << "meter already in list:" << idText(address);
            return;
        }
        createMeter(address);
        emit metersChanged();
    });
}

void GuiGateway::runWhitelistChange(std::function<void()> start, std::function<void()> drop)
{
    {
        std::lock_guard<std::mutex> lock(m_changesMutex);
        if (m_changeRunning) {
            m_pendingChanges.push_back({std::move(start), std::move(drop)});
            return;
        }
        m_changeRunning = true;
    }
    start();
}

void GuiGateway::whitelistChangeDone()
{
    PendingChange next;
    {
        std::lock_guard<std::mutex> lock(m_changesMutex);
        if (m_pendingChanges.empty()) {
            m_changeRunning = false;
            return;
        }
        next = std::move(m_pendingChanges.front());
        m_pendingChanges.pop_front();
    }
    next.start();
}

void GuiGateway::dropPendingWhitelistChanges()
{
    std::deque<PendingChange> dropped;
    {
        std::lock_guard<std::mutex> lock(m_changesMutex);
        dropped.swap(m_pendingChanges);
    }
    for (PendingChange& change : dropped)
        change.drop();
}

MbusSlot GuiGateway::reserveWhitelistSlot()
{
    MbusSlot slot = 0;
    const bool changed = m_whitelistEntries.update([&slot](uint16_t& count) {
        if (count >= kMaxWhitelistEntries)
            return false;
        slot = static_cast<MbusSlot>(count + kFirstSlot);
        ++count;
        return true;
    });
    if (changed)
        emit whitelistEntriesChanged();
    return slot;
}

void GuiGateway::addToWhitelist(MbusSecondaryAddress address, VoidCallback callback)
{
    runWhitelistChange([this, address, callback]() { startAddToWhitelist(address, callback); },
                       [callback]() { reportFailure(callback); });
}

void GuiGateway::startAddToWhitelist(MbusSecondaryAddress address, VoidCallback callback)
{
    qDebug() << "trying to add secondary address" << idText(address);
    bool known = false;
    bool listed = false;
    withMeter(address, [&](GuiMeter* meter) {
        known = meter != nullptr;
        listed = meter && meter->whiteListSlot() != 0;
    });
    if (!known) {
        qDebug() << "meter not known";
        reportFailure(callback);
        whitelistChangeDone();
        return;
    }
    if (listed) {
        qDebug() << "meter is already whitelisted";
        reportFailure(callback);
        whitelistChangeDone();
        return;
    }
    // The next slot is the count plus 8: a count that is not the gateway's appends nothing (the
    // gateway acknowledges a slot past its end and ignores it) or replaces another entry.
    if (!slotsConfirmedFor("adding an entry")) {
        reportFailure(callback);
        whitelistChangeDone();
        return;
    }
    const MbusSlot slot = reserveWhitelistSlot();
    if (slot == 0) {
        qDebug() << "Maximum whitelist entries reached.";
        BackendHooks::showDialog(QStringLiteral("whitelistMaximumReachedHeadline"),
                                 QStringLiteral("whitelistMaximumReachedBody"));
        reportFailure(callback);
        whitelistChangeDone();
        return;
    }
    const QPointer<GuiMbusEntity> self = guard();
    m_gateway->addWhitelistEntry(slot, address, [self, address, slot, callback](MbusResult<void*> result) {
        backOnGuiThread(
            self,
            [address, slot, callback, result](GuiGateway* gateway) {
                if (result.status == 1) {
                    qDebug() << "success adding whitelist entry for" << idText(address);
                    GuiMeter* meter = gateway->findMeter(address);
                    if (!meter)
                        qDebug() << "meter not known";
                    else
                        meter->setWhiteListSlot(slot);
                } else {
                    // The entry may or may not be on the gateway: nothing is changed on a guessed
                    // count until the next whitelist read.
                    qDebug() << "error adding whitelist entry";
                    gateway->setWhitelistConfirmed(false);
                }
                // The view is renumbered: the next change may read its slot. The callback may
                // remove the gateway, so it comes last.
                gateway->whitelistChangeDone();
                if (callback)
                    callback(result);
            },
            [callback]() {
                if (callback)
                    callback(failedResult<void*>());
            });
    });
}

void GuiGateway::removeFromWhitelist(MbusSecondaryAddress address, VoidCallback callback)
{
    runWhitelistChange([this, address, callback]() { startRemoveFromWhitelist(address, callback); },
                       [callback]() { reportFailure(callback); });
}

void GuiGateway::startRemoveFromWhitelist(MbusSecondaryAddress address, VoidCallback callback)
{
    qDebug() << "trying to remove secondary address" << idText(address);
    MbusSlot freed = 0;
    bool known = false;
    withMeter(address, [&](GuiMeter* meter) {
        known = meter != nullptr;
        freed = meter ? meter->whiteListSlot() : 0;
    });
    if (!known) {
        qDebug() << "meter not known";
        reportFailure(callback);
        whitelistChangeDone();
        return;
    }
    if (freed <= 6) {
        // Deleting "slot 0" would hit whatever the gateway keeps there.
        qDebug() << "meter is not whitelisted";
        reportFailure(callback);
        whitelistChangeDone();
        return;
    }
    if (!slotsConfirmedFor("removing an entry")) {
        reportFailure(callback);
        whitelistChangeDone();
        return;
    }
    const QPointer<GuiMbusEntity> self = guard();
    m_gateway->deleteWhitelistEntry(freed, [self, address, freed, callback](MbusResult<void*> result) {
        backOnGuiThread(
            self,
            [address, freed, callback, result](GuiGateway* gateway) {
                if (result.status == 1) {
                    if (GuiMeter* meter = gateway->findMeter(address))
                        meter->clearWhitelistState(true);
                    if (gateway->whitelistEntries() > 0)
                        gateway->setWhitelistEntries(gateway->whitelistEntries() - 1);
                    // The gateway moves its last entry into the freed slot.
                    GuiMeter* last = nullptr;
                    for (GuiMeter* meter : gateway->meters()) {
                        if (meter->isWhiteListed() && (!last || meter->whiteListSlot() > last->whiteListSlot()))
                            last = meter;
                    }
                    if (last && last->whiteListSlot() > freed)
                        last->setWhiteListSlot(freed);
                } else {
                    // A delete that may have been carried out moved the gateway's last entry.
                    gateway->setWhitelistConfirmed(false);
                }
                gateway->whitelistChangeDone();
                if (callback)
                    callback(result);
            },
            [callback]() {
                if (callback)
                    callback(failedResult<void*>());
            });
    });
}

void GuiGateway::setKey(MbusSecondaryAddress address, const QString& key, VoidCallback callback)
{
    runWhitelistChange([this, address, key, callback]() { startSetKey(address, key, callback); },
                       [callback]() { reportFailure(callback); });
}

void GuiGateway::startSetKey(MbusSecondaryAddress address, const QString& key, VoidCallback callback)
{
    qDebug() << "trying to set key of secondary address" << idText(address);
    MbusSlot slot = 0;
    bool known = false;
    withMeter(address, [&](GuiMeter* meter) {
        known = meter != nullptr;
        slot = meter ? meter->whiteListSlot() : 0;
    });
    if (!known) {
        qDebug() << "meter not known";
        reportFailure(callback);
        whitelistChangeDone();
        return;
    }
    static const QRegularExpression hex32(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    if (!hex32.match(key).hasMatch()) {
        qDebug() << "key needs to be a 32 character hex string";
        reportFailure(callback);
        whitelistChangeDone();
        return;
    }
    if (slot <= 6) {
        // A key for "slot 0" would land in no meter's entry.
        qDebug() << "meter is not whitelisted";
        reportFailure(callback);
        whitelistChangeDone();
        return;
    }
    if (!slotsConfirmedFor("writing a key")) {
        reportFailure(callback);
        whitelistChangeDone();
        return;
    }
    const QByteArray bytes = QByteArray::fromHex(key.toLatin1());
    const QPointer<GuiMbusEntity> self = guard();
    m_gateway->setKey(slot, bytes.toStdString(), [self, callback](MbusResult<void*> result) {
        backOnGuiThread(
            self,
            [callback, result](GuiGateway* gateway) {
                gateway->whitelistChangeDone();
                if (callback)
                    callback(result);
            },
            [callback]() { if (callback) callback(failedResult<void*>()); });
    });
}

void GuiGateway::readMeterInfo(MbusSecondaryAddress secondaryAddress)
{
    qDebug() << "trying to read info of meter " << secondaryAddress;
    GuiMeter* meter = findMeter(secondaryAddress);
    if (!meter) {
        qDebug() << secondaryAddress << "is not part of the whitelist";
        return;
    }
    const MbusSlot slot = meter->whiteListSlot();
    if (slot <= 6) {
        qDebug() << "unknown whitelist slot of meter";
        return;
    }
    if (!slotsConfirmedFor("reading meter information"))
        return;
    qDebug() << "trying to read slot" << slot - kFirstSlot;
    const QPointer<GuiMbusEntity> self = guard();
    m_gateway->readMeterInfo(slot, [self, secondaryAddress](MbusResult<MbusMeterInfo> result) {
        if (result.status != 1) {
            qDebug() << "read meter info failed";
            return;
        }
        qDebug() << "read meter info success";
        qDebug() << "age:" << result.value.age << "," << "rssi" << result.value.rssi;
        backOnGuiThread(
            self,
            [secondaryAddress, result](GuiGateway* gateway) {
                if (GuiMeter* meter = gateway->findMeter(secondaryAddress)) {
                    meter->setSignalStrength(result.value.rssi);
                    meter->setAge(result.value.age);
                }
            },
            []() {});
    });
}

void GuiGateway::deleteMeterList()
{
    if (!onBus("radio scan list delete"))
        return;
    const QPointer<GuiMbusEntity> self = guard();
    m_gateway->deleteRadioScanlist([self](MbusResult<void*> result) {
        if (result.status != 1) {
            qDebug() << "meterlist delete failed";
            return;
        }
        qDebug() << "meterlist delete success";
        backOnGuiThread(self, [](GuiGateway* gateway) { gateway->clearRadioScanListState(); }, []() {});
    });
}

void GuiGateway::deleteWhiteList()
{
    if (!onBus("whitelist delete"))
        return;
    FilterData* filter = m_bus ? m_bus->filter() : nullptr;
    if (!filter || (!filter->anyModeActive() && filter->search().trimmed().isEmpty())) {
        runWhitelistChange([this]() { startDeleteWhitelist(); }, []() {});
        return;
    }
    QList<MbusSecondaryAddress> addresses;
    for (GuiMeter* meter : filteredMeters())
        addresses.append(meter->secondaryAddress());
    removeFromWhitelistInTurn(addresses);
}

void GuiGateway::startDeleteWhitelist()
{
    const QPointer<GuiMbusEntity> self = guard();
    m_gateway->deleteWhitelist([self](MbusResult<void*> result) {
        backOnGuiThread(
            self,
            [result](GuiGateway* gateway) {
                if (result.status == 1) {
                    qDebug() << "whitelist delete success";
                    gateway->clearWhitelistState(true);
                    gateway->setWhitelistConfirmed(true); // known to be empty
                } else {
                    qDebug() << "whitelist delete failed";
                    gateway->setWhitelistConfirmed(false);
                }
                gateway->whitelistChangeDone();
            },
            []() {});
    });
}

void GuiGateway::removeFromWhitelistInTurn(QList<MbusSecondaryAddress> addresses)
{
    // The gateway moves its last entry into each freed slot, so the next removal may only be
    // sent once the previous one has renumbered the meters.
    while (!addresses.isEmpty()) {
        GuiMeter* meter = findMeter(addresses.takeFirst());
        if (!meter || !meter->isWhiteListed())
            continue;
        const QPointer<GuiMbusEntity> self = guard();
        meter->removeFromWhitelist([self, addresses](MbusResult<void*>) {
            if (auto* gateway = static_cast<GuiGateway*>(self.data()))
                gateway->removeFromWhitelistInTurn(addresses);
        });
        return;
    }
}

void GuiGateway::deleteWhitelistThen(bool retry, std::function<void(bool)> next)
{
    const QPointer<GuiMbusEntity> self = guard();
    m_gateway->deleteWhitelist([self, retry, next](MbusResult<void*> result) {
        backOnGuiThread(
            self,
            [retry, next, result](GuiGateway* gateway) {
                if (result.status == 1) {
                    qDebug() << "whitelist delete success";
                } else if (!retry) {
                    gateway->deleteWhitelistThen(true, next);
                    return;
                } else {
                    qDebug() << "whitelist delete failed";
                }
                next(result.status == 1);
            },
            []() {});
    });
}

void GuiGateway::deleteRadioScanListThen(bool retry, std::function<void(bool)> next)
{
    const QPointer<GuiMbusEntity> self = guard();
    m_gateway->deleteRadioScanlist([self, retry, next](MbusResult<void*> result) {
        backOnGuiThread(
            self,
            [retry, next, result](GuiGateway* gateway) {
                if (result.status == 1) {
                    qDebug() << "radio scan list delete success";
                } else if (!retry) {
                    gateway->deleteRadioScanListThen(true, next);
                    return;
                } else {
                    qDebug() << "meterlist delete failed";
                }
                next(result.status == 1);
            },
            []() {});
    });
}

void GuiGateway::deleteAllMeters()
{
    if (!onBus("delete all meters"))
        return;
    if (m_bus && m_bus->autoWhitelistRunning()) {
        qWarning() << "automatic whitelisting is running, the meters are not deleted now";
        return;
    }
    const QPointer<GuiMbusEntity> self = guard();
    runWhitelistChange([this, self]() {
        deleteWhitelistThen(false, [self](bool whitelistDeleted) {
            auto* gateway = static_cast<GuiGateway*>(self.data());
            if (!gateway)
                return;
            gateway->clearWhitelistState(true);
            gateway->setWhitelistConfirmed(whitelistDeleted);
            gateway->whitelistChangeDone();
            gateway->deleteRadioScanListAndMeters(whitelistDeleted);
        });
    }, []() {});
}

void GuiGateway::deleteRadioScanListAndMeters(bool whitelistDeleted)
{
    const QPointer<GuiMbusEntity> self = guard();
    deleteRadioScanListThen(false, [self, whitelistDeleted](bool radioScanListDeleted) {
        auto* gateway = static_cast<GuiGateway*>(self.data());
        if (!gateway)
            return;
        gateway->clearRadioScanListState();
        while (!gateway->meters().isEmpty())
            gateway->remove(gateway->meters().last());
        // The meter objects go either way; the gateway may still hold what it refused to
        // delete, and the next refresh shows it again.
        if (whitelistDeleted && radioScanListDeleted)
            qDebug() << "deleted meters successfully";
        else
            qWarning() << "deleting meters failed: the receiver did not confirm deleting its"
                       << (whitelistDeleted ? "radio scan list" : radioScanListDeleted ? "whitelist" : "whitelist and radio scan list");
    });
}

void GuiGateway::changeWhitelistedOfMetersRemotelyTo(bool whitelist)
{
    if (!whitelist) {
        deleteWhiteList();
        return;
    }
    const QPointer<GuiMbusEntity> self = guard();
    refreshWhiteList([self](MbusResult<std::list<WhitelistEntry>> result) {
        if (result.status != 1) {
            qDebug() << "refresh of whitelist failed, will not continue to modify whitelist";
            return;
        }
        if (auto* gateway = static_cast<GuiGateway*>(self.data()))
            gateway->whitelistFilteredMeters();
    });
}

void GuiGateway::whitelistFilteredMeters()
{
    // Runs on the GUI thread right after the whitelist read: free entries are counted once and
    // each add takes one, so the walk never asks the gateway for more than it holds.
    int free = kMaxWhitelistEntries - whitelistEntries();
    bool full = free <= 0;
    for (GuiMeter* meter : filteredMeters()) {
        if (meter->isWhiteListed())
            continue; // already on the list: takes no new entry
        if (free <= 0) {
            full = true;
            break;
        }
        --free;
        meter->addToWhiteList(nullptr);
    }
    if (full) {
        qDebug() << "Maximum whitelist entries reached.";
        BackendHooks::showDialog(QStringLiteral("whitelistMaximumReachedHeadline"),
                                 QStringLiteral("whitelistMaximumReachedBody"));
    }
}

void GuiGateway::testMeterConnections()
{
    refresh();
    for (GuiMeter* meter : filteredMeters())
        meter->testConnection();
}
