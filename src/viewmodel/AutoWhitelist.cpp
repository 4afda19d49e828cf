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
const uint16_t kLargestBucket = 50;
const auto kPauseAfterMeter = std::chrono::milliseconds(50);

using Group = std::pair<MbusSecondaryAddress, std::vector<GuiMeter*>>;

struct Plan
{
    uint16_t totalMeter = 0;
    std::map<uint16_t, std::vector<Group>> groupsByGatewayCount;
};

// A promise fulfilled once; a callback that reports twice must not throw on a bus thread.
std::function<void(bool)> fulfilOnce(std::shared_ptr<std::promise<bool>> promise)
{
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
    for (std::future<bool>& future : futures) {
        if (!future.get())
            return false;
    }
    return true;
}
}

void GuiMbus::setAutoWhitelistLimit(int entries)
{
    m_autoWhitelistLimit = std::max(1, std::min(entries, kWhitelistCapacity));
}

void GuiMbus::autoWhitelistMeters()
{
    if (m_autoWhitelistRunning) {
        qWarning() << "automatic whitelisting is already running; the new run is refused";
        return;
    }
    // Deleting all meters removes the meter objects at its end: a run must not hold them then.
    for (GuiGateway* gateway : m_gateways) {
        if (gateway->deletingAllMeters()) {
            qWarning() << "meters are being deleted; automatic whitelisting is refused";
            notify({QStringLiteral("noticeAutoConfigWaitsForDelete")});
            return;
        }
    }
    m_autoWhitelistRunning = true;
    emit autoWhitelistRunningChanged();
    std::thread([this] {
        runAutoWhitelist();
        // Last touch of the bus from this thread: the GUI thread ends the run and may delete
        // the bus if it was released meanwhile.
        emit invoke([this] { endAutoWhitelist(); });
    }).detach();
}

void GuiMbus::endAutoWhitelist()
{
    m_autoWhitelistRunning = false;
    emit autoWhitelistRunningChanged();
    if (m_releasedDuringRun)
        deleteLater();
}

void GuiMbus::release(GuiMbus* bus)
{
    if (!bus)
        return;
    if (bus->m_autoWhitelistRunning) {
        // The run holds the bus, its gateways and meters until it ends.
        bus->setParent(nullptr);
        bus->m_releasedDuringRun = true;
        return;
    }
    delete bus;
}

bool GuiMbus::whitelistMeter(GuiMeter* meter, std::map<MbusSecondaryAddress, uint16_t>* configuredPerGateway,
                             std::map<MbusSecondaryAddress, uint16_t>* entriesPerGateway,
                             std::vector<std::future<bool>>* whitelistFutures)
{
    GuiGateway* gateway = meter->gateway();
    const MbusSecondaryAddress gatewayAddress = gateway->secondaryAddress();
    auto entries = entriesPerGateway->find(gatewayAddress);
    if (entries == entriesPerGateway->end())
        entries = entriesPerGateway->emplace(gatewayAddress, gateway->whitelistEntries()).first;
    const int signalStrength = meter->signalStrength();
    // More entries than this: no room for another meter.
    const int full = m_autoWhitelistLimit - 1;
    if (entries->second > full) {
        qDebug().noquote() << "Cannot add meter" << meter->id() << "with RSSI " << signalStrength << "to gateways"
                           << gateway->id() << "whitelist. Maximum Meter count reached!";
        return false;
    }
    qDebug().noquote() << "Adding meter" << meter->id() << "with RSSI " << signalStrength << "to gateways"
                       << gateway->id() << "whitelist.";
    meter->doWhitelist()->setValue(true);
    auto promise = std::make_shared<std::promise<bool>>();
    whitelistFutures->push_back(promise->get_future());
    meter->apply(fulfilOnce(promise));
    std::this_thread::sleep_for(kPauseAfterMeter);
    ++entries->second;
    ++(*configuredPerGateway)[gatewayAddress];
    return true;
}

void GuiMbus::runAutoWhitelist()
{
    try {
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
            return;
        }
        qDebug() << "passed all futures";

        // The meter lists change only on the GUI thread: group them there.
        const Plan plan = callOnGuiThread<Plan>(this, [this] {
            std::map<MbusSecondaryAddress, std::vector<GuiMeter*>> metersByAddress;
            for (GuiGateway* gateway : gateways()) {
                for (GuiMeter* meter : gateway->meters())
                    metersByAddress[meter->secondaryAddress()].push_back(meter);
            }
            Plan result;
            result.totalMeter = static_cast<uint16_t>(metersByAddress.size());
            for (auto& entry : metersByAddress) {
                const auto whitelisted = std::find_if(entry.second.begin(), entry.second.end(),
                                                      [](GuiMeter* meter) { return meter->isWhiteListed(); });
                if (whitelisted != entry.second.end()) {
                    qDebug().noquote() << "Meter:" << (*whitelisted)->id() << "is already whitelisted.";
                    continue;
                }
                result.groupsByGatewayCount[static_cast<uint16_t>(entry.second.size())].push_back(entry);
            }
            return result;
        });

        std::map<MbusSecondaryAddress, uint16_t> configuredPerGateway;
        std::map<MbusSecondaryAddress, uint16_t> entriesPerGateway;
        std::vector<std::future<bool>> whitelistFutures;
        uint16_t configuredMeters = 0;
        for (uint16_t count = 1; count <= kLargestBucket; ++count) {
            const auto bucket = plan.groupsByGatewayCount.find(count);
            if (bucket == plan.groupsByGatewayCount.end() || bucket->second.empty())
                continue;
            qDebug() << "Whitelisting meters with" << count << "gateways";
            for (const Group& group : bucket->second) {
                qDebug().noquote() << "processing meters sharing id:" << group.second.front()->id();
                std::vector<GuiMeter*> candidates = group.second;
                // Equal strengths keep gateway list order, so a run repeats.
                std::stable_sort(candidates.begin(), candidates.end(), [](GuiMeter* a, GuiMeter* b) {
                    return a->signalStrength() < b->signalStrength();
                });
                const int full = m_autoWhitelistLimit - 1;
                size_t choice = candidates.size() - 1;
                while (choice > 0 && candidates[choice]->gateway()->whitelistEntries() > full)
                    --choice;
                if (whitelistMeter(candidates[choice], &configuredPerGateway, &entriesPerGateway, &whitelistFutures))
                    ++configuredMeters;
            }
        }

        if (!allSucceed(whitelistFutures)) {
            reportAutoWhitelistFailure();
            return;
        }

        QVariantMap gatewayConfiguredMap;
        for (const auto& entry : configuredPerGateway) {
            const QString id = toHexString(static_cast<uint32_t>(entry.first & 0xFFFFFFFFu));
            qDebug().noquote() << "Gateway" << id << "has" << entry.second << "Meters.";
            gatewayConfiguredMap.insert(id, int(entry.second));
        }
        emit showAutoconfigResult(plan.totalMeter, configuredMeters, gatewayConfiguredMap);
    } catch (const std::exception& error) {
        qWarning() << "automatic whitelisting ended:" << error.what();
    }
}

void GuiMbus::reportAutoWhitelistFailure()
{
    qDebug() << "error retrieving all gateway data, aborting auto config";
    BackendHooks::showToast(QStringLiteral("autoConfigErrorGateways"));
}
