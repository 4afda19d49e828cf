// Automatic whitelisting: every meter heard by the bus's gateways is whitelisted on exactly one
// of them, the one that hears it best and still has room; meters heard by few gateways first.
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/GuiThreadCall.h"

#include "app/Helpers.h"

#include <QDebug>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace {
const int kWhitelistCapacity = 63;
const auto kPauseAfterMeter = std::chrono::milliseconds(50);

// A promise fulfilled once; a callback that reports twice must not throw on a bus thread.
std::function<void(bool)> fulfilOnce(std::shared_ptr<std::promise<bool>> promise)
{
    // The promise sits in a shared_ptr because std::function needs a copyable target. If every
    // copy of the callback is dropped uncalled, the waiting future throws broken_promise, which
    // ends the run in its catch block.
    return [promise](bool ok) {
        try {
            promise->set_value(ok);
        } catch (const std::future_error&) {
            qWarning() << "automatic whitelisting: a result was reported twice, the second is ignored";
        }
    };
}

// Waits for every future in order; false at the first that yields false. Throws what a
// future holds instead of a value.
bool allSucceed(std::vector<std::future<bool>>& futures)
{
    // get() blocks until the matching callback has reported. Leaving early is harmless to the
    // later callbacks: their promises own the shared state and can still be set. An empty list
    // counts as success.
    for (std::future<bool>& future : futures) {
        if (!future.get())
            return false;
    }
    return true;
}
}

void GuiMbus::setAutoWhitelistLimit(int entries)
{
    // Clamped to 1..63: 0 becomes 1 and 100 becomes 63.
    m_autoWhitelistLimit = std::max(1, std::min(entries, kWhitelistCapacity));
}

// Takes the single run slot. Each true result must be paired with one endAutoWhitelist(), or later
// runs stay refused and a released bus is never deleted.
bool GuiMbus::beginAutoWhitelist()
{
    if (m_autoWhitelistRunning) {
        qWarning() << "automatic whitelisting is already running; the new run is refused";
        notify({QStringLiteral("noticeWaitsForAutoConfig")});
        return false;
    }
    // Deleting all meters removes the meter objects at its end: a run must not hold them then.
    for (GuiGateway* gateway : m_gateways) {
        if (gateway->deletingAllMeters()) {
            qWarning() << "meters are being deleted; automatic whitelisting is refused";
            notify({QStringLiteral("noticeAutoConfigWaitsForDelete")});
            return false;
        }
    }
    // Set before the worker thread starts, so a second call is refused and release() already knows
    // that the bus is in use.
    m_autoWhitelistRunning = true;
    emit autoWhitelistRunningChanged();
    return true;
}

void GuiMbus::autoWhitelistMeters()
{
    if (!beginAutoWhitelist())
        return;
    // The detached thread uses the raw this pointer; that works because release() does not delete
    // the bus while m_autoWhitelistRunning is set.
    std::thread([this] {
        runAutoWhitelist();
        // Last touch of the bus from this thread: the GUI thread ends the run and may delete
        // the bus if it was released meanwhile.
        emit invoke([this] { endAutoWhitelist(); });
    }).detach();
}

// Plans without writing to a gateway: refreshes, then publishes the plan in m_autoConfigPlan and
// as a map through autoConfigPlanned. If the refresh fails, the previous plan stays in place.
void GuiMbus::planAutoConfig(QVariantMap optionMap)
{
    if (!beginAutoWhitelist())
        return;
    const AutoConfigOptions options = AutoConfigOptions::fromVariant(optionMap);
    std::thread([this, options] {
        try {
            if (refreshForAutoWhitelist()) {
                // Snapshot, planning and publishing happen in one call on the GUI thread, so the
                // meter lists cannot change between them and the members are set there.
                callOnGuiThread<bool>(this, [this, options] {
                    auto plan = std::make_shared<const AutoConfigPlan>(makeAutoConfigPlan(autoConfigSnapshot(), options));
                    m_autoConfigPlan = plan;
                    m_lastAutoConfig = plan->toVariant();
                    qDebug() << "automatic whitelisting planned:" << plan->rows.size() << "meters";
                    emit autoConfigPlanned(m_lastAutoConfig);
                    return true;
                });
            }
        } catch (const std::exception& error) {
            qWarning() << "automatic whitelisting ended:" << error.what();
        }
        // Reached after success, a failed refresh and a caught exception alike, so the run slot is
        // given back in each case.
        emit invoke([this] { endAutoWhitelist(); });
    }).detach();
}

// Merges the gateways' meter lists by secondary address. A meter heard by gateways 0 and 2 at -70
// and -85 becomes one entry with the hearings {0, -70} and {2, -85}. Must run on the GUI thread,
// where the lists change.
AutoConfigSnapshot GuiMbus::autoConfigSnapshot()
{
    AutoConfigSnapshot snapshot;
    std::map<MbusSecondaryAddress, AutoConfigSnapshot::Meter> meters;
    for (GuiGateway* gateway : m_gateways) {
        // Taken before the push_back, so it is the position this gateway is about to get; the
        // hearings refer to it.
        const int index = int(snapshot.gateways.size());
        snapshot.gateways.push_back({gateway->secondaryAddress(), gateway->id(), gateway->whitelistEntries()});
        for (GuiMeter* meter : gateway->meters()) {
            // Creates the entry at the first gateway that hears the meter and finds it again at
            // the others.
            AutoConfigSnapshot::Meter& entry = meters[meter->secondaryAddress()];
            entry.address = meter->secondaryAddress();
            entry.id = meter->id();
            entry.encrypted = entry.encrypted || meter->encrypted();
            // The key an apply writes is the meter's edited one (the store's, loaded with it).
            if (meter->key()->dirty() && !meter->key()->value().trimmed().isEmpty()) {
                const bool proven = meter->storeKeyProven();
                // The strongest finding wins: a Known key at a later gateway does not lower an
                // entry that is already Proven.
                if (entry.key != AutoConfigSnapshot::Key::Proven)
                    entry.key = proven ? AutoConfigSnapshot::Key::Proven : AutoConfigSnapshot::Key::Known;
            }
            entry.hearings.push_back({index, meter->signalStrength(), meter->isWhiteListed()});
        }
    }
    // The map iterates by ascending address, which is the order the snapshot promises for its
    // meters.
    for (auto& entry : meters)
        snapshot.meters.push_back(std::move(entry.second));
    return snapshot;
}

// Closes what beginAutoWhitelist() opened. A bus released during the run is deleted here, through
// deleteLater(), so the object outlives the current call and goes once the event loop regains
// control.
void GuiMbus::endAutoWhitelist()
{
    m_autoWhitelistRunning = false;
    emit autoWhitelistRunningChanged();
    if (m_releasedDuringRun)
        deleteLater();
}

// Use this instead of delete: it destroys an idle bus at once but leaves a running one to
// endAutoWhitelist(). Null is accepted.
void GuiMbus::release(GuiMbus* bus)
{
    if (!bus)
        return;
    if (bus->m_autoWhitelistRunning) {
        // The run holds the bus, its gateways and meters until it ends.
        bus->setParent(nullptr);
        // The bus has no parent from here on, so this flag is what gets it deleted at the end of
        // the run.
        bus->m_releasedDuringRun = true;
        return;
    }
    delete bus;
}

// Starts the whitelisting of one meter on its own gateway and returns without waiting for the
// outcome, which arrives through the future added to whitelistFutures. False means that the
// gateway is full and nothing was started.
bool GuiMbus::whitelistMeter(GuiMeter* meter, std::map<MbusSecondaryAddress, uint16_t>* configuredPerGateway,
                             std::map<MbusSecondaryAddress, uint16_t>* entriesPerGateway,
                             std::vector<std::future<bool>>* whitelistFutures)
{
    GuiGateway* gateway = meter->gateway();
    const MbusSecondaryAddress gatewayAddress = gateway->secondaryAddress();
    // The gateway's own count is read just once per run; after that the map counts along, so the
    // check does not depend on when the gateway's count takes in the entries just started.
    auto entries = entriesPerGateway->find(gatewayAddress);
    if (entries == entriesPerGateway->end())
        entries = entriesPerGateway->emplace(gatewayAddress, gateway->whitelistEntries()).first;
    const int signalStrength = meter->signalStrength();
    // More entries than this: no room for another meter.
    const int full = m_autoWhitelistLimit - 1;
    // With a limit of 63, full is 62: a gateway holding 62 entries takes one more, and at 63 the
    // next meter is refused.
    if (entries->second > full) {
        qDebug().noquote() << "Cannot add meter" << meter->id() << "with RSSI " << signalStrength << "to gateways"
                           << gateway->id() << "whitelist. Maximum Meter count reached!";
        return false;
    }
    qDebug().noquote() << "Adding meter" << meter->id() << "with RSSI " << signalStrength << "to gateways"
                       << gateway->id() << "whitelist.";
    meter->doWhitelist()->setValue(true);
    auto promise = std::make_shared<std::promise<bool>>();
    // The future is stored before apply() starts, so each started write has one that
    // runAutoWhitelist() waits for.
    whitelistFutures->push_back(promise->get_future());
    meter->apply(fulfilOnce(promise));
    // Spaces out the writes. This blocks the calling thread, so the method belongs on the run's
    // thread, not on the GUI thread.
    std::this_thread::sleep_for(kPauseAfterMeter);
    // Both counts include writes that are started but not yet confirmed; a failure shows up later
    // in allSucceed().
    ++entries->second;
    ++(*configuredPerGateway)[gatewayAddress];
    return true;
}

// Starts the refresh of all gateways before waiting for the first. A single failure reports the
// error and fails the whole refresh; a bus without gateways passes.
bool GuiMbus::refreshForAutoWhitelist()
{
    // Refresh every gateway, so the run works on what the gateways hold now.
    const QList<GuiGateway*> gatewayList = callOnGuiThread<QList<GuiGateway*>>(this, [this] { return gateways(); });
    std::vector<std::future<bool>> refreshFutures;
    for (GuiGateway* gateway : gatewayList) {
        auto promise = std::make_shared<std::promise<bool>>();
        refreshFutures.push_back(promise->get_future());
        gateway->refreshWithCallback(fulfilOnce(promise));
    }
    qDebug() << "waiting for futures";
    if (!allSucceed(refreshFutures)) {
        reportAutoWhitelistFailure();
        return false;
    }
    qDebug() << "passed all futures";
    return true;
}

// Body of the run thread: refresh, plan on the GUI thread, write the placed rows one by one, then
// wait for all results. showAutoconfigResult is emitted only if each started write succeeded.
void GuiMbus::runAutoWhitelist()
{
    try {
        if (!refreshForAutoWhitelist())
            return;
        // The meter lists change only on the GUI thread: plan there.
        AutoConfigOptions options;
        // The other options keep their defaults, so this run makes no moves and applies no RSSI or
        // key filter.
        options.maxEntries = m_autoWhitelistLimit;
        const AutoConfigPlan plan = callOnGuiThread<AutoConfigPlan>(this, [this, options] {
            return makeAutoConfigPlan(autoConfigSnapshot(), options);
        });
        for (const AutoConfigRow& row : plan.rows) {
            if (row.reason == AutoConfigRow::Reason::AlreadyWhitelisted)
                qDebug().noquote() << "Meter:" << row.meterId << "is already whitelisted.";
        }

        std::map<MbusSecondaryAddress, uint16_t> configuredPerGateway;
        std::map<MbusSecondaryAddress, uint16_t> entriesPerGateway;
        std::vector<std::future<bool>> whitelistFutures;
        uint16_t configuredMeters = 0;
        int bucket = 0;
        for (const AutoConfigRow& row : plan.rows) {
            // Placed rows include those with reason NoFreeSlot; whitelistMeter() checks the room
            // again and logs the refusal.
            if (!row.placed())
                continue;
            // Used for the log only: prints one line whenever the number of candidate gateways
            // changes from one placed row to the next.
            if (row.heardBy != bucket) {
                bucket = row.heardBy;
                qDebug() << "Whitelisting meters with" << bucket << "gateways";
            }
            qDebug().noquote() << "processing meters sharing id:" << row.meterId;
            const MbusSecondaryAddress gateway = plan.gateways[size_t(row.gateway)].address;
            // The plan holds addresses rather than pointers, so the meter is looked up afresh on
            // the GUI thread. A gateway or meter that has gone since planning gives null and is
            // skipped.
            GuiMeter* meter = callOnGuiThread<GuiMeter*>(this, [this, gateway, &row]() -> GuiMeter* {
                const auto found = m_gatewaysByAddress.find(gateway);
                return found == m_gatewaysByAddress.end() ? nullptr : found->second->findMeter(row.meter);
            });
            if (meter && whitelistMeter(meter, &configuredPerGateway, &entriesPerGateway, &whitelistFutures))
                ++configuredMeters;
        }

        // On failure no result is shown, but entries already written stay on their gateways.
        if (!allSucceed(whitelistFutures)) {
            reportAutoWhitelistFailure();
            return;
        }

        QVariantMap gatewayConfiguredMap;
        // Gateways that received no meter in this run have no entry here and so are absent from
        // the result.
        for (const auto& entry : configuredPerGateway) {
            const QString id = toHexString(static_cast<uint32_t>(entry.first & 0xFFFFFFFFu));
            qDebug().noquote() << "Gateway" << id << "has" << entry.second << "Meters.";
            gatewayConfiguredMap.insert(id, int(entry.second));
        }
        emit showAutoconfigResult(uint16_t(plan.totalMeters), configuredMeters, gatewayConfiguredMap);
    } catch (const std::exception& error) {
        qWarning() << "automatic whitelisting ended:" << error.what();
    }
}

void GuiMbus::reportAutoWhitelistFailure()
{
    qDebug() << "error retrieving all gateway data, aborting auto config";
    BackendHooks::showToast(QStringLiteral("autoConfigErrorGateways"));
}
