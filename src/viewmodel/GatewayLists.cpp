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
// Log text for an address: the mask keeps its lowest 32 bits, so two meters that differ only in
// the higher bits print the same.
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

// The counterpart of reportFailure for callers that want a plain yes or no; an empty `done` is
// skipped.
void reportOutcome(const std::function<void(bool)>& done, bool ok)
{
    if (done)
        GuiMbusEntity::postToGuiThread([done, ok]() { done(ok); });
}
}

// Callers look the address up first. A second object for the same address would be appended to
// m_meters while the index kept the first one, so lookups by address would not reach it.
GuiMeter* GuiGateway::createMeter(MbusSecondaryAddress address)
{
    auto* meter = new GuiMeter(this, address);
    meter->loadKeyFromKeyStore();
    {
        // Index and list change under one lock, so whoever holds it does not find a new meter in
        // one and not yet in the other. The key is loaded before that, while the meter is still
        // known to nobody else.
        std::lock_guard<std::mutex> lock(m_metersMutex);
        m_meterIndex.emplace(address, meter); // an address already present keeps its meter
        m_meters.append(meter);
    }
    m_newMeterRows.append(treeItem(), meter->treeItem());
    return meter;
}

GuiMeter* GuiGateway::findOrCreateMeter(MbusSecondaryAddress address)
{
    const auto it = m_meterIndex.find(address);
    return it != m_meterIndex.end() ? it->second : createMeter(address);
}

// Forgets the list positions but keeps the meter objects; slot 0 stands for "not on the list".
// Meters gone from the gateway's list therefore stay in the tree until they are removed by other
// means.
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

// Takes a complete list, not a part of one: the old slots are cleared first, so a meter absent
// from `entries` ends with slot 0. Known addresses keep their object and get new values, unknown
// ones get a new object. Should an address occur twice, the later entry's values and slot stand.
void GuiGateway::mergeRadioScanList(const std::list<RadioScanListEntry>& entries)
{
    clearRadioScanListState();
    const int n = static_cast<int>(entries.size());
    {
        // The list's new meters reach the tree in one insertion.
        const PendingRows::Batch newRows(m_newMeterRows, treeItem());
        int i = 0;
        for (const RadioScanListEntry& entry : entries) {
            GuiMeter* meter = findOrCreateMeter(entry.secondaryAddress);
            meter->setSignalStrength(entry.rssi);
            meter->setEncrypted(entry.encrypted);
            // The slot follows from the entry's position in the list, the length of the whole list
            // and the page size, so `entries` has to keep the order in which the gateway sent it.
            meter->setRadioScanListSlot(pagedSlot(i++, n, kRadioScanListPageSize));
        }
    }
    setRadioScanListEntries(static_cast<uint16_t>(n));
    emit metersChanged();
}

// Replaces the local picture of the whitelist by the list just read. With `keepWishes` the user's
// unsaved edits survive, which matters when the read was only made on the way to another change; a
// refresh the user asked for passes false.
void GuiGateway::mergeWhitelist(const std::list<WhitelistEntry>& entries, bool keepWishes)
{
    // Collected before the clearing and accepting below, which touch the same doWhitelist values.
    // The plain pointers stay valid until the end, because a merge creates meters but removes
    // none.
    std::vector<std::pair<GuiMeter*, bool>> wishes;
    if (keepWishes) {
        for (GuiMeter* meter : m_meters) {
            if (meter->doWhitelist()->dirty())
                wishes.emplace_back(meter, meter->doWhitelist()->value());
        }
    }
    clearWhitelistState(false);
    const int n = static_cast<int>(entries.size());
    {
        const PendingRows::Batch newRows(m_newMeterRows, treeItem());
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
    }
    setWhitelistEntries(static_cast<uint16_t>(n));
    // From here on the local slots and count agree with the gateway, so withConfirmedSlots lets
    // changes through without reading again.
    setWhitelistConfirmed(true);
    // Put back after accept(true), which would otherwise overwrite them. Example: a listed meter
    // the user has unticked is first accepted as listed and then set to false again, so the edit
    // is still there to be applied.
    for (const auto& wish : wishes)
        wish.first->doWhitelist()->setValue(wish.second);
    emit metersChanged();
}

// The exchange returns the former value, so the warning appears once, when a confirmed list
// becomes uncertain. Further failures while it is uncertain, or a first read that fails, log
// nothing here.
void GuiGateway::setWhitelistConfirmed(bool confirmed)
{
    if (m_whitelistConfirmed.exchange(confirmed) && !confirmed)
        qWarning().noquote() << "whitelist of receiver" << id()
                             << "is uncertain after a failed change: it is read again before the next change";
}

// To be called by the holder of the current turn in the change queue. If `proceed` runs, it has to
// see to it that the turn ends; if the read fails, the turn is ended here, and `failed` must only
// report. `proceed` may run at once or after a read that renumbered the meters, so slots and
// counts are to be looked up inside it and not captured beforehand.
void GuiGateway::withConfirmedSlots(const char* change, std::function<void()> proceed, std::function<void()> failed)
{
    if (m_whitelistConfirmed) {
        proceed();
        return;
    }
    qDebug().noquote() << "whitelist of receiver" << id() << "not read since it was loaded or since a change failed:"
                       << "reading it before" << change;
    const QPointer<GuiMbusEntity> self = guard();
    const QString what = QString::fromLatin1(change);
    // Wishes are kept, since this read happens behind the user's back and must not undo edits that
    // are still waiting.
    readWhitelistThen(true, [self, proceed, failed, what](MbusResult<std::list<WhitelistEntry>> result) {
        auto* gateway = static_cast<GuiGateway*>(self.data());
        if (gateway && result.status == 1) {
            proceed();
            return;
        }
        qWarning().noquote() << "whitelist could not be read:" << what << "refused";
        if (gateway)
            gateway->whitelistChangeDone();
        // Also runs when the gateway object is gone, so it must not touch the gateway without a
        // guard.
        failed();
    });
}

// Gives 0 both for an address without a meter and for a meter that is not on the whitelist;
// callers treat the two alike.
MbusSlot GuiGateway::whiteListSlotOf(MbusSecondaryAddress address) const
{
    MbusSlot slot = 0;
    withMeter(address, [&slot](GuiMeter* meter) { slot = meter ? meter->whiteListSlot() : 0; });
    return slot;
}

// Only for a change that has its turn. One that stops before runWhitelistChange reports its
// failure alone: ending a turn it does not hold would start a waiting change beside the running
// one.
void GuiGateway::refuseChange(const VoidCallback& callback)
{
    reportFailure(callback);
    whitelistChangeDone();
}

void GuiGateway::refreshMeterList()
{
    refreshMeterList(RadioScanListCallback([](MbusResult<std::list<RadioScanListEntry>>) {}));
}

// Reads the radio scan list without a turn in the change queue, as it neither uses nor moves
// whitelist slots. The callback hears of the result in each case: not on the bus, read failed, or
// gateway gone in the meantime. On success it runs after the merge, so it already finds the new
// meters.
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
        // Ended before the hop to the GUI thread, so that the tracking also closes when the
        // gateway object no longer exists. A failed read counts as 0 entries.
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

// A read takes a turn like a change does. Its result rewrites the slots and the count, and a list
// fetched while an entry was being added or moved would put outdated numbers back.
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
    const QPointer<GuiMbusEntity> self = guard();
    readWhitelistThen(false, [self, callback](MbusResult<std::list<WhitelistEntry>> result) {
        // The turn ends before the callback runs, so a callback that queues a change or removes
        // the gateway leaves no turn open behind it.
        if (auto* gateway = static_cast<GuiGateway*>(self.data()))
            gateway->whitelistChangeDone();
        if (callback)
            callback(result);
    });
}

// The bare read, shared by refreshWhiteList and withConfirmedSlots. It neither takes nor ends a
// turn; that is left to the caller. `then` is called without a test and so must not be empty. It
// also runs, with a failed result, when the gateway is gone, which is why callers check their
// guarded pointer again.
void GuiGateway::readWhitelistThen(bool keepWishes, WhitelistCallback then)
{
    qDebug() << "refresh WHITELIST CALLED";
    const QPointer<GuiMbusEntity> self = guard();
    const ReadTracking tracking = track(RefreshProgress::Part::Whitelist, whitelistEntries());
    m_gateway->readWhitelist([self, then, tracking, keepWishes](MbusResult<std::list<WhitelistEntry>> result) {
        tracking.end(result.status == 1 ? int(result.value.size()) : 0);
        backOnGuiThread(
            self,
            [result, then, keepWishes](GuiGateway* gateway) {
                if (result.status == 1) {
                    qDebug() << "whitelist fetch success";
                    gateway->mergeWhitelist(result.value, keepWishes);
                } else {
                    qDebug() << "whitelist fetch failed";
                }
                then(result);
            },
            [then]() { then(failedResult<std::list<WhitelistEntry>>()); });
    }, tracking.hook());
}

// Adds a meter object to the local list only. Nothing is sent to the gateway, and the new meter is
// on neither of its lists until a later read or change puts it there.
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

// Lets one whitelist operation run at a time, the others waiting in the order they came. Each add
// or delete moves the slots the next one depends on. A started operation must lead to exactly one
// whitelistChangeDone: without it the queue stands still, with two of them operations overlap.
// `drop` runs instead of `start` if the waiting operation is discarded.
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
    // Called outside the lock, because an operation refused on the spot calls whitelistChangeDone
    // from within start(), and that locks the same mutex.
    start();
}

// Hands the turn to the next waiting operation. m_changeRunning stays true during the handover, so
// a change arriving in between queues up and does not start beside it; the flag falls only when
// nothing waits. The next operation starts inside this call, so code after it may already find
// changed state.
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

// Discards what waits, not what runs: the running operation still ends its turn itself. The queue
// is swapped out first, so the drop functions run without the lock and may queue something new.
// They are called without a test, which is why callers with nothing to report pass an empty lambda
// and not a null function.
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

// Takes the next free slot and raises the count in one step, so two callers cannot get the same
// slot. With 3 entries the result is 3 + 8 = 11 and the count becomes 4; with a full list it is 0
// and the count stays. The count is not lowered if the add fails later. The failed add marks the
// list as unconfirmed instead, and the next read sets the true count.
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

// Runs when the add has its turn. Whether the meter exists is tested before the slots are
// confirmed, so that an unknown address costs no read on the bus.
void GuiGateway::startAddToWhitelist(MbusSecondaryAddress address, VoidCallback callback)
{
    qDebug() << "trying to add secondary address" << idText(address);
    if (!findMeter(address)) {
        qDebug() << "meter not known";
        refuseChange(callback);
        return;
    }
    // The next slot is the count plus 8: a count that is not the gateway's appends nothing (the
    // gateway acknowledges a slot past its end and ignores it) or replaces another entry.
    withConfirmedSlots("adding an entry", [this, address, callback]() {
        // Asked only after the slots are confirmed, since the read before may have shown that the
        // gateway lists this meter already. A second entry for it would use up a slot.
        bool listed = false;
        withMeter(address, [&](GuiMeter* meter) { listed = meter && meter->whiteListSlot() != 0; });
        if (listed) {
            qDebug() << "meter is already whitelisted";
            refuseChange(callback);
            return;
        }
        const MbusSlot slot = reserveWhitelistSlot();
        if (slot == 0) {
            qDebug() << "Maximum whitelist entries reached.";
            BackendHooks::showDialog(QStringLiteral("whitelistMaximumReachedHeadline"),
                                     QStringLiteral("whitelistMaximumReachedBody"));
            refuseChange(callback);
            return;
        }
        // The slot was reserved before sending, but the meter gets it only once the gateway has
        // confirmed. The meter is looked up again by address, because it may have been removed
        // while the request was on its way.
        m_gateway->addWhitelistEntry(slot, address, changeCompletion([address, slot](GuiGateway* gateway, bool ok) {
            if (ok) {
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
        }, callback));
    }, [callback]() { reportFailure(callback); });
}

// Builds the bus completion for an add, a removal or a key. On the GUI thread `settle` first
// updates the local state, then the turn ends, then the caller hears the result. `settle` may be
// null if there is nothing to update. If the gateway object is gone, its queue is gone too, and
// the callback gets a failed result even where the gateway carried the change out.
GuiGateway::VoidCallback GuiGateway::changeCompletion(std::function<void(GuiGateway*, bool)> settle, VoidCallback callback)
{
    const QPointer<GuiMbusEntity> self = guard();
    return [self, settle, callback](MbusResult<void*> result) {
        backOnGuiThread(
            self,
            [settle, callback, result](GuiGateway* gateway) {
                if (settle)
                    settle(gateway, result.status == 1);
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
    };
}

void GuiGateway::removeFromWhitelist(MbusSecondaryAddress address, VoidCallback callback)
{
    runWhitelistChange([this, address, callback]() { startRemoveFromWhitelist(address, callback); },
                       [callback]() { reportFailure(callback); });
}

// Removes one entry and repeats locally what the gateway does with its slots, so that a series of
// removals needs no new read in between.
void GuiGateway::startRemoveFromWhitelist(MbusSecondaryAddress address, VoidCallback callback)
{
    qDebug() << "trying to remove secondary address" << idText(address);
    if (!findMeter(address)) {
        qDebug() << "meter not known";
        refuseChange(callback);
        return;
    }
    withConfirmedSlots("removing an entry", [this, address, callback]() {
        // Looked up here and not when the removal was queued, because earlier operations may have
        // moved the meter to another slot.
        const MbusSlot freed = whiteListSlotOf(address);
        if (freed <= 6) {
            // Deleting "slot 0" would hit whatever the gateway keeps there.
            qDebug() << "meter is not whitelisted";
            refuseChange(callback);
            return;
        }
        m_gateway->deleteWhitelistEntry(freed, changeCompletion([address, freed](GuiGateway* gateway, bool ok) {
            // Nothing is changed locally on a failure; the meter keeps its slot until the read
            // that comes before the next change tells which state is true.
            if (!ok) {
                // A delete that may have been carried out moved the gateway's last entry.
                gateway->setWhitelistConfirmed(false);
                return;
            }
            if (GuiMeter* meter = gateway->findMeter(address))
                meter->clearWhitelistState(true);
            if (gateway->whitelistEntries() > 0)
                gateway->setWhitelistEntries(gateway->whitelistEntries() - 1);
            // The gateway moves its last entry into the freed slot.
            GuiMeter* last = nullptr;
            // Finds the highest slot still in use. Example with slots 8 to 11: after removing 9,
            // the meter at 11 is the last one and gets 9, leaving 8, 9 and 10. After removing 11
            // the highest is 10, which is not above the freed slot, so nothing moves.
            for (GuiMeter* meter : gateway->meters()) {
                if (meter->isWhiteListed() && (!last || meter->whiteListSlot() > last->whiteListSlot()))
                    last = meter;
            }
            if (last && last->whiteListSlot() > freed)
                last->setWhiteListSlot(freed);
        }, callback));
    }, [callback]() { reportFailure(callback); });
}

void GuiGateway::setKey(MbusSecondaryAddress address, const QString& key, VoidCallback callback)
{
    runWhitelistChange([this, address, key, callback]() { startSetKey(address, key, callback); },
                       [callback]() { reportFailure(callback); });
}

// Writes a key to the entry of a meter that is already whitelisted. The meter and the form of the
// key are tested first, so a mistyped key is refused without a read on the bus. These refusals go
// through refuseChange, because the turn is already held.
void GuiGateway::startSetKey(MbusSecondaryAddress address, const QString& key, VoidCallback callback)
{
    qDebug() << "trying to set key of secondary address" << idText(address);
    if (!findMeter(address)) {
        qDebug() << "meter not known";
        refuseChange(callback);
        return;
    }
    static const QRegularExpression hex32(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    if (!hex32.match(key).hasMatch()) {
        qDebug() << "key needs to be a 32 character hex string";
        refuseChange(callback);
        return;
    }
    withConfirmedSlots("writing a key", [this, address, key, callback]() {
        const MbusSlot slot = whiteListSlotOf(address);
        if (slot <= 6) {
            // A key for "slot 0" would land in no meter's entry.
            qDebug() << "meter is not whitelisted";
            refuseChange(callback);
            return;
        }
        // The 32 hex digits become 16 bytes. The conversion to a string keeps the length, so zero
        // bytes within the key are not lost.
        const QByteArray bytes = QByteArray::fromHex(key.toLatin1());
        // No settle step: a key moves no slot and changes no count, so even a failed write leaves
        // the whitelist confirmed. The meter's own key state is left to the callback or the next
        // whitelist read.
        m_gateway->setKey(slot, bytes.toStdString(), changeCompletion(nullptr, callback));
    }, [callback]() { reportFailure(callback); });
}

void GuiGateway::readMeterInfo(MbusSecondaryAddress secondaryAddress)
{
    readMeterInfo(secondaryAddress, nullptr);
}

// Here the refusals report without ending a turn, as none has been taken yet. The test only asks
// whether a meter object exists; whether it has a whitelist slot is decided in startReadMeterInfo,
// once the slots are confirmed.
void GuiGateway::readMeterInfo(MbusSecondaryAddress secondaryAddress, std::function<void(bool)> done)
{
    const auto fail = [done]() { reportOutcome(done, false); };
    if (!onBus("read meter info")) {
        fail();
        return;
    }
    qDebug() << "trying to read info of meter " << secondaryAddress;
    if (!findMeter(secondaryAddress)) {
        qDebug() << secondaryAddress << "is not part of the whitelist";
        fail();
        return;
    }
    // In turn with the whitelist changes: the slot read is the one the gateway uses now.
    runWhitelistChange([this, secondaryAddress, done]() { startReadMeterInfo(secondaryAddress, done); }, fail);
}

void GuiGateway::startReadMeterInfo(MbusSecondaryAddress secondaryAddress, std::function<void(bool)> done)
{
    const auto fail = [done]() { reportOutcome(done, false); };
    withConfirmedSlots("reading meter information", [this, secondaryAddress, done, fail]() {
        const MbusSlot slot = whiteListSlotOf(secondaryAddress);
        if (slot <= 6) {
            qDebug() << "unknown whitelist slot of meter";
            whitelistChangeDone();
            fail();
            return;
        }
        // Logged as a position counted from zero, so slot 10 prints as 2, while the gateway is
        // asked with the slot itself.
        qDebug() << "trying to read slot" << slot - kFirstSlot;
        const QPointer<GuiMbusEntity> self = guard();
        m_gateway->readMeterInfo(slot, [self, secondaryAddress, done](MbusResult<MbusMeterInfo> result) {
            if (result.status == 1) {
                qDebug() << "read meter info success";
                qDebug() << "age:" << result.value.age << "," << "rssi" << result.value.rssi;
            } else {
                qDebug() << "read meter info failed";
            }
            backOnGuiThread(
                self,
                [secondaryAddress, result, done](GuiGateway* gateway) {
                    GuiMeter* meter = gateway->findMeter(secondaryAddress);
                    // Signal strength and age are taken over only from a successful read of a
                    // meter that still exists; otherwise the old values remain. `done` reports the
                    // read itself, so it can be true although the meter has gone meanwhile.
                    if (meter && result.status == 1) {
                        meter->setSignalStrength(result.value.rssi);
                        meter->setAge(result.value.age);
                    }
                    gateway->whitelistChangeDone();
                    if (done)
                        done(result.status == 1);
                },
                [done]() {
                    if (done)
                        done(false);
                });
        });
    }, fail);
}

void GuiGateway::deleteMeterList()
{
    const QPointer<GuiMbusEntity> self = guard();
    deleteMeterList([self](bool deleted) {
        if (auto* gateway = static_cast<GuiGateway*>(self.data()))
            gateway->notify({deleted ? QStringLiteral("noticeRslDeleted") : QStringLiteral("noticeRslNotDeleted")},
                            {gateway->id()});
    });
}

// Deletes the gateway's radio scan list but no meter objects, and needs no turn since the
// whitelist stays as it is. The local slots are cleared only once the gateway has confirmed; after
// a failure the old list remains shown.
void GuiGateway::deleteMeterList(std::function<void(bool)> done)
{
    if (!onBus("radio scan list delete") || (m_bus && m_bus->refusedDuringAutoConfig("deleting a radio scan list"))) {
        reportOutcome(done, false);
        return;
    }
    const QPointer<GuiMbusEntity> self = guard();
    m_gateway->deleteRadioScanlist([self, done](MbusResult<void*> result) {
        const bool deleted = result.status == 1;
        qDebug() << (deleted ? "meterlist delete success" : "meterlist delete failed");
        backOnGuiThread(
            self,
            [deleted, done](GuiGateway* gateway) {
                if (deleted)
                    gateway->clearRadioScanListState();
                if (done)
                    done(deleted);
            },
            [done]() {
                if (done)
                    done(false);
            });
    });
}

// Deletes the whole list in one request if no filter is set, otherwise the visible entries one by
// one. A search text of blanks alone counts as no filter, and so does a gateway without a bus.
void GuiGateway::deleteWhiteList()
{
    if (!onBus("whitelist delete") || (m_bus && m_bus->refusedDuringAutoConfig("deleting a whitelist")))
        return;
    FilterData* filter = m_bus ? m_bus->filter() : nullptr;
    if (!filter || (!filter->anyModeActive() && filter->search().trimmed().isEmpty())) {
        runWhitelistChange([this]() { startDeleteWhitelist(); }, []() {});
        return;
    }
    // Only what the user sees, decided on entries as the gateway holds them.
    const QPointer<GuiMbusEntity> self = guard();
    runWhitelistChange([this, self]() {
        withConfirmedSlots("deleting the filtered entries", [self]() {
            auto* gateway = static_cast<GuiGateway*>(self.data());
            // This turn served only to confirm the slots. The removals below are operations of
            // their own, so it ends here; changes already waiting may therefore run before them.
            gateway->whitelistChangeDone();
            // Addresses are collected, not meter pointers or slots: meters can be removed and
            // slots are renumbered while the removals run.
            QList<MbusSecondaryAddress> addresses;
            for (GuiMeter* meter : gateway->filteredMeters()) {
                if (meter->isWhiteListed())
                    addresses.append(meter->secondaryAddress());
            }
            const QString total = QString::number(addresses.size());
            // `removed` counts only confirmed removals. If one out of five fails, the notice says
            // 4 of 5.
            gateway->removeFromWhitelistInTurn(addresses, 0, [self, total](int removed) {
                if (auto* g = static_cast<GuiGateway*>(self.data()))
                    g->notify({QStringLiteral("noticeFilteredEntriesDeleted")}, {g->id(), QString::number(removed), total});
            });
        }, [self]() {
            if (auto* gateway = static_cast<GuiGateway*>(self.data()))
                gateway->notify({QStringLiteral("noticeWhitelistNotDeleted")}, {gateway->id()});
        });
    }, []() {});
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
                    // Clears the local entries only on a confirmed delete. After a failure they
                    // stay as they were and are marked uncertain, so the next change reads the
                    // list first.
                    gateway->clearWhitelistState(true);
                    gateway->setWhitelistConfirmed(true); // known to be empty
                } else {
                    qDebug() << "whitelist delete failed";
                    gateway->setWhitelistConfirmed(false);
                }
                gateway->whitelistChangeDone();
                gateway->notify({result.status == 1 ? QStringLiteral("noticeWhitelistDeleted")
                                                    : QStringLiteral("noticeWhitelistNotDeleted")},
                                {gateway->id()});
            },
            []() {});
    });
}

// Sends one removal and calls itself from the answer with the remaining addresses, adding 1 to
// `removed` on success. A failure does not stop the series. `done` runs when the list is used up,
// but not if the gateway object disappears on the way.
void GuiGateway::removeFromWhitelistInTurn(QList<MbusSecondaryAddress> addresses, int removed,
                                           std::function<void(int)> done)
{
    // The gateway moves its last entry into each freed slot, so the next removal may only be
    // sent once the previous one has renumbered the meters.
    while (!addresses.isEmpty()) {
        GuiMeter* meter = findMeter(addresses.takeFirst());
        // The meter may have been deleted, or taken off the whitelist by another change, since the
        // addresses were collected. It is then passed over without a request and without being
        // counted.
        if (!meter || !meter->isWhiteListed())
            continue;
        const QPointer<GuiMbusEntity> self = guard();
        meter->removeFromWhitelist([self, addresses, removed, done](MbusResult<void*> result) {
            if (auto* gateway = static_cast<GuiGateway*>(self.data()))
                gateway->removeFromWhitelistInTurn(addresses, removed + (result.status == 1 ? 1 : 0), done);
        });
        return;
    }
    if (done)
        done(removed);
}

// Despite its name, `retry` tells that this is already the second attempt. Callers pass false: a
// first failure sends the delete once more with true, and a second one is reported as false to
// `next`. The local state and the turn are left to `next`, which does not run if the gateway
// object is gone.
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

// The same two attempts for the radio scan list, with the same meaning of `retry`; clearing the
// slots is again up to `next`.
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

// Empties both lists on the gateway and then removes the meter objects, in this order: whitelist,
// radio scan list, objects. Only the whitelist part needs a turn in the queue. The flag set below
// spans the whole sequence and is also reset if the operation is dropped while waiting.
void GuiGateway::deleteAllMeters()
{
    if (!onBus("delete all meters") || (m_bus && m_bus->refusedDuringAutoConfig("deleting all meters")))
        return;
    if (m_deletingAllMeters) {
        qDebug() << "the meters of this receiver are being deleted already";
        return;
    }
    // Until the meter objects are gone, no automatic whitelisting run may start on them.
    m_deletingAllMeters = true;
    const QPointer<GuiMbusEntity> self = guard();
    runWhitelistChange([this, self]() {
        deleteWhitelistThen(false, [self](bool whitelistDeleted) {
            auto* gateway = static_cast<GuiGateway*>(self.data());
            if (!gateway)
                return;
            // Cleared locally even if both attempts failed, since the meter objects are removed in
            // any case. An unconfirmed list makes the next change read it first.
            gateway->clearWhitelistState(true);
            gateway->setWhitelistConfirmed(whitelistDeleted);
            // A change that was waiting may start here, while the meters are about to disappear.
            // Completions therefore look their meter up again by address and accept that it is
            // gone.
            gateway->whitelistChangeDone();
            gateway->deleteRadioScanListAndMeters(whitelistDeleted);
        });
    }, [this]() { m_deletingAllMeters = false; });
}

void GuiGateway::deleteRadioScanListAndMeters(bool whitelistDeleted)
{
    const QPointer<GuiMbusEntity> self = guard();
    deleteRadioScanListThen(false, [self, whitelistDeleted](bool radioScanListDeleted) {
        auto* gateway = static_cast<GuiGateway*>(self.data());
        if (!gateway)
            return;
        gateway->clearRadioScanListState();
        // A list of its own, because removeMeter changes the gateway's meters while the loop is
        // still walking.
        const QList<GuiMeter*> doomed = gateway->meters();
        for (GuiMeter* meter : doomed)
            gateway->removeMeter(meter);
        // Reset after the last meter object is gone and before the notice, so that whoever reacts
        // to the notice can start a new delete.
        gateway->m_deletingAllMeters = false;
        // The meter objects go either way; the gateway may still hold what it refused to
        // delete, and the next refresh shows it again.
        const bool deleted = whitelistDeleted && radioScanListDeleted;
        if (deleted)
            qDebug() << "deleted meters successfully";
        else
            qWarning() << "deleting meters failed: the receiver did not confirm deleting its"
                       << (whitelistDeleted ? "radio scan list" : radioScanListDeleted ? "whitelist" : "whitelist and radio scan list");
        gateway->notify({deleted ? QStringLiteral("noticeAllMetersDeleted") : QStringLiteral("noticeAllMetersNotDeleted")},
                        {gateway->id()});
    });
}

// Turning off goes to deleteWhiteList, which applies the filter itself. Turning on reads the
// whitelist first, because the free places and the meters already listed have to be known before
// entries are chosen; after a failed read nothing is added.
void GuiGateway::changeWhitelistedOfMetersRemotelyTo(bool whitelist)
{
    if (!whitelist) {
        deleteWhiteList();
        return;
    }
    const QPointer<GuiMbusEntity> self = guard();
    refreshWhiteList([self](MbusResult<std::list<WhitelistEntry>> result) {
        auto* gateway = static_cast<GuiGateway*>(self.data());
        if (!gateway)
            return;
        if (result.status != 1) {
            qDebug() << "refresh of whitelist failed, will not continue to modify whitelist";
            gateway->notify({QStringLiteral("noticeWhitelistUnread")}, {gateway->id()});
            return;
        }
        gateway->whitelistFilteredMeters();
    });
}

// Whitelists the visible meters as far as there is room. Example: with 3 free entries and 5
// unlisted meters shown, the first 3 are added, the dialog about the full list appears, and the
// closing notice counts out of 3, not 5.
void GuiGateway::whitelistFilteredMeters()
{
    // Runs on the GUI thread right after the whitelist read: free entries are counted once and
    // each add takes one, so the walk never asks the gateway for more than it holds.
    int free = kMaxWhitelistEntries - whitelistEntries();
    bool full = free <= 0;
    QList<GuiMeter*> adding;
    for (GuiMeter* meter : filteredMeters()) {
        if (meter->isWhiteListed())
            continue; // already on the list: takes no new entry
        if (free <= 0) {
            full = true;
            break;
        }
        --free;
        adding.append(meter);
    }
    if (full) {
        qDebug() << "Maximum whitelist entries reached.";
        BackendHooks::showDialog(QStringLiteral("whitelistMaximumReachedHeadline"),
                                 QStringLiteral("whitelistMaximumReachedBody"));
    }
    if (adding.isEmpty()) {
        // With a full list the dialog above has already told why nothing happens, so the notice is
        // left out.
        if (!full)
            notify({QStringLiteral("noticeNothingToWhitelist")}, {id()});
        return;
    }
    // One message once every add has been answered.
    struct Count
    {
        int pending = 0;
        int added = 0;
    };
    auto count = std::make_shared<Count>();
    // Set to the full number before the first add, so that an early answer cannot bring it to zero
    // and send the notice while adds are still being started.
    count->pending = adding.size();
    const QPointer<GuiMbusEntity> self = guard();
    const QString total = QString::number(adding.size());
    for (GuiMeter* meter : adding) {
        meter->addToWhiteList([self, count, total](MbusResult<void*> result) {
            count->added += result.status == 1 ? 1 : 0;
            auto* gateway = static_cast<GuiGateway*>(self.data());
            if (--count->pending == 0 && gateway)
                gateway->notify({QStringLiteral("noticeMetersWhitelisted")},
                                {gateway->id(), QString::number(count->added), total});
        });
    }
}

void GuiGateway::testMeterConnections()
{
    const QPointer<GuiMbusEntity> self = guard();
    testMeterConnections([self](const MeterTestTally& tally) {
        if (auto* gateway = static_cast<GuiGateway*>(self.data()))
            gateway->notify(tally.noticeKeys(true), tally.noticeArguments(gateway->id()));
    });
}

// Tests the visible whitelisted meters and reports one tally at the end. A gateway that is not on
// the bus, cannot be read or has been removed counts as one unread receiver, so a caller that adds
// up several gateways still gets an answer from each.
void GuiGateway::testMeterConnections(std::function<void(const MeterTestTally&)> done)
{
    if (!onBus("test meters")) {
        MeterTestTally unread;
        unread.unreadReceivers = 1;
        postToGuiThread([done, unread]() { done(unread); });
        return;
    }
    // Which meters to test follows from the whitelist as the gateway holds it now.
    read();
    // Started but not waited for: the test goes on from the answer to the whitelist read alone.
    refreshMeterList();
    const QPointer<GuiMbusEntity> self = guard();
    refreshWhiteList([self, done](MbusResult<std::list<WhitelistEntry>> result) {
        auto tally = std::make_shared<MeterTestTally>();
        auto* gateway = static_cast<GuiGateway*>(self.data());
        if (!gateway || result.status != 1) {
            tally->unreadReceivers = 1;
            done(*tally);
            return;
        }
        QList<GuiMeter*> listed;
        for (GuiMeter* meter : gateway->filteredMeters()) {
            if (meter->isWhiteListed())
                listed.append(meter);
        }
        auto pending = std::make_shared<int>(listed.size());
        // Without a meter no answer would ever bring the counter to zero, so the empty tally is
        // reported right away; the loop below then does nothing.
        if (listed.isEmpty())
            done(*tally);
        for (GuiMeter* meter : listed) {
            // The counter and the tally are shared by the answers, and the last one reports. They
            // live as long as an answer is outstanding, independent of the gateway object.
            meter->testMeter([tally, pending, done](int status) {
                tally->add(status);
                if (--*pending == 0)
                    done(*tally);
            });
        }
    });
}

// Passes message keys and their arguments to the bus; a gateway without one only logs the keys.
void GuiGateway::notify(const QStringList& keys, const QStringList& args) const
{
    if (m_bus)
        m_bus->notify(keys, args);
    else
        qDebug().noquote() << "notice without a bus:" << keys.join(QLatin1Char(' '));
}

// Figures for the question asked before a delete, taken from the local state without a read.
// `filtered` uses the same condition as deleteWhiteList, so the number shown follows the same
// choice. Example: with 20 entries of which 5 are visible, "whitelist" is 5 under a filter and 20
// without, while "whitelistTotal" is 20 in both cases.
QVariantMap GuiGateway::deletePreview() const
{
    int whitelisted = 0;
    int filteredWhitelisted = 0;
    for (GuiMeter* meter : m_meters)
        whitelisted += meter->isWhiteListed() ? 1 : 0;
    for (GuiMeter* meter : filteredMeters())
        filteredWhitelisted += meter->isWhiteListed() ? 1 : 0;
    FilterData* filter = m_bus ? m_bus->filter() : nullptr;
    const bool filtered = filter && (filter->anyModeActive() || !filter->search().trimmed().isEmpty());
    return {{QStringLiteral("whitelist"), filtered ? filteredWhitelisted : int(whitelistEntries())},
            {QStringLiteral("whitelistTotal"), int(whitelistEntries())},
            {QStringLiteral("filtered"), filtered},
            {QStringLiteral("radioScanList"), int(radioScanListEntries())},
            {QStringLiteral("meters"), m_meters.size()},
            {QStringLiteral("whitelistedMeters"), whitelisted}};
}
