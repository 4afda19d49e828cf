#pragma once

#include "address/MbusTypes.h"
#include "app/JsonSerializable.h"
#include "app/Timer.h"
#include "mbus/TaveloEnums.h"
#include "viewmodel/AutoConfigPlan.h"
#include "viewmodel/FindProgress.h"
#include "viewmodel/GuiMbusEntity.h"
#include "viewmodel/LockedValue.h"
#include "viewmodel/TreeItem.h"

#include <QAbstractItemModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <vector>

class FilterData;
class GuiGateway;
class GuiProgress;
class RefreshProgress;
struct BusProgress;
class GuiMeter;
class Mbus;
class TaveloItemModel;
class TaveloProxyModel;
struct _mbus_frame;

// One wired M-Bus line of a project: its engine, the gateways found on it, the device tree and
// its filter.
//
// Thread contract: lives on the GUI thread; the gateway list, the index and the tree change
// there only. The engine's status, error and scan callbacks run on its worker and only post
// work here (through a guard, so work posted before the bus was deleted is dropped). The
// filter debounce runs on a Timer thread that only logs and posts. Automatic whitelisting may
// read the gateways' locked properties from its own thread.
class GuiMbus : public GuiMbusEntity, public JsonSerializable
{
    Q_OBJECT
    Q_PROPERTY(int baud READ baud WRITE setBaud NOTIFY baudChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(TaveloEnums::ComInteractionMode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(FilterData* filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(bool mbuserror READ mbuserror WRITE setMbuserror NOTIFY mbuserrorChanged)
    Q_PROPERTY(bool mbusMessageError READ mbusMessageError WRITE setMbusMessageError NOTIFY mbusMessageErrorChanged)
    Q_PROPERTY(bool idle READ idle WRITE setIdle NOTIFY idleChanged)
    Q_PROPERTY(GuiProgress* progress READ progress CONSTANT)
    // Secondary addresses that two devices answered to in the last gateway search, as the
    // program writes addresses (medium first); that search did not succeed.
    Q_PROPERTY(QStringList addressCollisions READ addressCollisions NOTIFY addressCollisionsChanged)
    // Why the last connect() failed, as a text key that takes the port as %1; empty after a
    // success.
    Q_PROPERTY(QString connectError READ connectError NOTIFY connectErrorChanged)
    // Raised by every link error, lowered by the next exchange that succeeds (unlike mbuserror,
    // which the user lowers by closing its dialog).
    Q_PROPERTY(bool linkError READ linkError NOTIFY linkErrorChanged)
    Q_PROPERTY(bool autoConfigRunning READ autoWhitelistRunning NOTIFY autoWhitelistRunningChanged)

public:
    explicit GuiMbus(QObject* parent = nullptr);
    ~GuiMbus() override;

    Mbus* engine() const { return m_engine.get(); }
    TaveloItemModel* itemModel() const { return m_itemModel.get(); }
    TaveloProxyModel* proxyModel() const { return m_proxyModel.get(); }
    // GUI thread: the gateways in order of discovery.
    const QList<GuiGateway*>& gateways() const { return m_gateways; }

    int baud() const { return m_baud.get(); }
    void setBaud(int value);
    QString port() const { return m_port.get(); }
    void setPort(const QString& value);
    TaveloEnums::ComInteractionMode mode() const { return m_mode.get(); }
    void setMode(TaveloEnums::ComInteractionMode value);
    FilterData* filter() const { return m_filter; }
    void setFilter(FilterData* filter);
    bool mbuserror() const { return m_mbuserror.get(); }
    void setMbuserror(bool value);
    bool mbusMessageError() const { return m_mbusMessageError.get(); }
    void setMbusMessageError(bool value);
    bool idle() const { return m_idle.get(); }
    void setIdle(bool value);
    QString connectError() const { return m_connectError.get(); }
    bool linkError() const { return m_linkError.get(); }
    // What a long bus operation has done so far (a search, gateway reads); GUI thread.
    GuiProgress* progress() const { return m_progress.get(); }
    // Counts the gateway reads of this line; any thread.
    const std::shared_ptr<RefreshProgress>& refreshProgress() const { return m_refreshProgress; }

    GuiGateway* findOrCreateGateway(MbusSecondaryAddress address);
    void removeGateway(GuiGateway* gateway);
    // The filter pass itself, on the GUI thread (applyFilter() schedules it).
    void runFilterPass();
    // One reply of the gateway search, on the GUI thread: the gateway it names (null when it
    // is none), found or created and marked available.
    GuiGateway* handleScanReply(const _mbus_frame& frame);
    QStringList addressCollisions() const { return m_addressCollisions; }
    // A 16-character address as the engine selects it ("3140010258450236") as the program shows
    // addresses ("36 02 45 58 31 40 01 02"); the text itself if it is none.
    static QString addressText(const std::string& selection);

    // "device", "baudrate", "filter" and "gateways"; gateways are looked up by address, so
    // loading adds to what the bus holds. The filter is read last.
    void serialize(QJsonObject& out) override;
    void deserialize(const QJsonObject& in) override;

    // One meter of an automatic whitelisting run onto its own gateway, if the run's count of
    // that gateway's entries leaves room. Called on the run's thread.
    bool whitelistMeter(GuiMeter* meter, std::map<MbusSecondaryAddress, uint16_t>* configuredPerGateway,
                        std::map<MbusSecondaryAddress, uint16_t>* entriesPerGateway,
                        std::vector<std::future<bool>>* whitelistFutures);
    // GUI thread: true from the start of an automatic whitelisting run until it has ended.
    bool autoWhitelistRunning() const { return m_autoWhitelistRunning; }
    // GUI thread: every meter the gateways list, as automatic whitelisting plans with it.
    AutoConfigSnapshot autoConfigSnapshot();
    // GUI thread: the last plan made on this line ("options", "totalMeters", "gateways",
    // "rows") and, once applied, "results" (one per row: "outcome" done, failed or skipped,
    // "why" and "whyArgs"); empty before the first plan.
    QVariantMap lastAutoConfig() const { return m_lastAutoConfig; }
    // Automatic whitelisting fills no whitelist beyond this many entries (1 to 63, default 63),
    // so room can be left for meters added later.
    void setAutoWhitelistLimit(int entries);
    int autoWhitelistLimit() const { return m_autoWhitelistLimit; }
    // Deletes the bus (GUI thread), or, while a run works on it, as soon as the run has ended.
    static void release(GuiMbus* bus);
    // True, with a log line and a message for the user, while an automatic whitelisting run
    // works on the devices: what would remove devices or delete lists must wait for its end.
    bool refusedDuringAutoConfig(const char* what);

    // Tells the user how an action ended: a message made of the text keys, the first a
    // sentence opening and the others its parts, with %1, %2... taken from args. Any thread.
    void notify(const QStringList& keys, const QStringList& args = {});

signals:
    void baudChanged();
    void portChanged();
    void modeChanged();
    void filterChanged();
    void mbuserrorChanged();
    void mbusMessageErrorChanged();
    void idleChanged();
    void gatewaysChanged();
    void showMbusError();
    void showMbusMessageError();
    void showAutoconfigResult(uint16_t totalMeter, uint16_t configuredMeters, QVariantMap gatewayConfiguredMap);
    void addressCollisionsChanged();
    // A gateway search ended with addressCollisions: the user is to be told.
    void showAddressCollisions();
    void connectErrorChanged();
    void linkErrorChanged();
    void autoWhitelistRunningChanged();
    void notice(QStringList keys, QStringList args);
    // planAutoConfig() has read the gateways and made its plan (as lastAutoConfig()).
    void autoConfigPlanned(QVariantMap plan);
    // While a plan is applied: rows done of total, whole seconds left (-1 while unknown), the
    // meter at work.
    void autoConfigProgress(int done, int total, int secondsLeft, QString meter);
    // The plan has been applied (or aborted): the plan with its "results".
    void autoConfigApplied(QVariantMap outcome);

public slots:
    void addGateway(QString secondaryAddress);
    int connect();
    int disconnect();
    void rescan();
    // The device list as CSV at location; FileFailure's "path", "problem" (empty when written)
    // and "detail".
    QVariantMap exportAsCSV(QString location);
    void abort();
    void clearDevices();
    QAbstractItemModel* getGuiModel();
    void applyFilter();
    void refreshGateways();
    void testMeterConnections();
    // Whitelists ("whitelist"), un-whitelists ("unwhitelist"), tests ("test") or writes the key
    // store's key to ("setKey") each of the meters, one after another, with one message at the
    // end. False (nothing done) for another action or a list holding no meter of this bus.
    bool runOnMeters(const QVariantList& meters, const QString& action);
    void autoWhitelistMeters();
    // Reads every gateway again and plans automatic whitelisting with the options
    // (AutoConfigOptions::toVariant) without writing anything; autoConfigPlanned reports it.
    void planAutoConfig(QVariantMap options);
    // Carries out the rows of the last plan whose entry in ticked is true (rows past its end
    // count as ticked), one meter after the other; autoConfigApplied reports the outcome.
    void applyAutoConfigPlan(QVariantList ticked);
    // Stops applying a plan after the meter at work.
    void abortAutoConfig();
    void clearRSSI();
    int gatewaysCount();

private:
    void handleStatus(int status);
    // The tree's rows go in one reset; the gateways no longer remove rows of their own.
    void dropTree();
    void showRefreshProgress(const BusProgress& progress, std::uint64_t sequence);
    void showSearchProgress(const BusProgress& progress);
    void showFindProgress(const BusProgress& progress);
    // The end of a gateway search, with the addresses two devices answered to.
    void endSearch(const QStringList& collisions);
    // Raises a latched error flag; true when it was not raised yet (a new incident).
    static bool latch(LockedValue<bool>& flag);
    void connectFilter();
    // The run of autoWhitelistMeters(), on its own thread, and its end on the GUI thread.
    void runAutoWhitelist();
    void endAutoWhitelist();
    void reportAutoWhitelistFailure();
    // Starts a run unless one runs or meters are being deleted (with a message then).
    bool beginAutoWhitelist();
    // Refreshes every gateway from the run's thread; false, with the failure reported, when
    // one could not be read.
    bool refreshForAutoWhitelist();
    void runAutoConfigPlan(const AutoConfigPlan& plan, const std::vector<bool>& ticked);
    QVariantMap applyPlanRow(const AutoConfigPlan& plan, const AutoConfigRow& row);

    Timer m_filterTimer;
    // Set from the first filter change until its pass starts on the GUI thread. The timer's own
    // flag clears only after it has posted the pass, so a change made in between would be lost.
    std::atomic<bool> m_filterPassPending{false};
    std::unique_ptr<GuiProgress> m_progress;
    std::shared_ptr<RefreshProgress> m_refreshProgress;
    std::uint64_t m_refreshSequence = 0; // the newest reads report shown; GUI thread
    FindProgress m_findProgress;          // while Find Gateways runs; GUI thread
    QStringList m_addressCollisions;      // GUI thread
    std::unique_ptr<Mbus> m_engine;
    std::map<MbusSecondaryAddress, GuiGateway*> m_gatewaysByAddress;
    std::unique_ptr<TaveloItemModel> m_itemModel;
    std::unique_ptr<TaveloProxyModel> m_proxyModel;
    QList<GuiGateway*> m_gateways;
    PendingRows m_newGatewayRows;
    LockedValue<int> m_baud{2000};
    LockedValue<QString> m_port;
    LockedValue<TaveloEnums::ComInteractionMode> m_mode{TaveloEnums::DIAGNOSTIC};
    FilterData* m_filter = nullptr;
    LockedValue<bool> m_mbuserror{false};
    LockedValue<bool> m_mbusMessageError{false};
    LockedValue<bool> m_idle{true};
    LockedValue<QString> m_connectError;
    LockedValue<bool> m_linkError{false};
    std::atomic<bool> m_autoWhitelistRunning{false};
    std::atomic<int> m_autoWhitelistLimit{63};
    bool m_releasedDuringRun = false;
    std::shared_ptr<const AutoConfigPlan> m_autoConfigPlan; // GUI thread
    QVariantMap m_lastAutoConfig;                           // GUI thread
    std::atomic<bool> m_autoConfigAbort{false};
};
