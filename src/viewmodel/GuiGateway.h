#pragma once

#include "gateway/MbusGateway.h"
#include "gateway/RadioScanListEntry.h"
#include "gateway/WhitelistEntry.h"
#include "mbus/MbusResult.h"
#include "viewmodel/DataObject.h"
#include "viewmodel/GuiDevice.h"
#include "viewmodel/MeterTestTally.h"
#include "viewmodel/RefreshProgress.h"
#include "viewmodel/TreeItem.h"

#include <QJSValue>
#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class GuiMbus;
class GuiMeter;

// One gateway ("receiver"): its state as last read, the settings the user may apply, and a
// meter object for every meter it hears or forwards.
//
// Thread contract: created, changed and deleted on the GUI thread; meters are created, listed
// and deleted there only. addToWhitelist, removeFromWhitelist, setKey and findMeter may be
// called from any thread: meterIndex and meters are changed under metersMutex, and every
// lookup from elsewhere holds it while it touches the meter. Bus completions come back to the
// GUI thread through a guard and look their meter up again by address.
//
// Whitelist slots are used (for deletes, keys and meter information) only while the view's
// whitelist is confirmed: read from the gateway this session, with no change of unsure outcome
// since. Slots loaded from a project, or counted past a failed add or delete, may name another
// meter's entry: a change or reading that needs them reads the whitelist first, by itself, and
// is refused only when that read fails.
class GuiGateway : public GuiDevice
{
    Q_OBJECT
    Q_PROPERTY(AcceptableIntProperty* transmissionMode READ transmissionMode NOTIFY transmissionModeChanged)
    Q_PROPERTY(AcceptableBoolProperty* rssiActive READ rssiActive NOTIFY rssiActiveChanged)
    Q_PROPERTY(AcceptableBoolProperty* ageActive READ ageActive NOTIFY ageActiveChanged)
    Q_PROPERTY(bool available READ available WRITE setAvailable NOTIFY availableChanged)
    Q_PROPERTY(uint16_t whitelistEntries READ whitelistEntries WRITE setWhitelistEntries NOTIFY whitelistEntriesChanged)
    Q_PROPERTY(uint16_t radioScanListEntries READ radioScanListEntries WRITE setRadioScanListEntries NOTIFY radioScanListEntriesChanged)
    Q_PROPERTY(QString firmwareVersion READ firmwareVersion WRITE setFirmwareVersion NOTIFY firmwareVersionChanged)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(bool supportsRssiAndAge READ supportsRssiAndAge WRITE setSupportsRssiAndAge NOTIFY supportsRssiAndAgeChanged)
    Q_PROPERTY(QList<QObject*> availableTransmissionModel READ availableTransmissionModel NOTIFY availableTransmissionModelChanged)

public:
    using VoidCallback = std::function<void(MbusResult<void*>)>;
    using RadioScanListCallback = std::function<void(MbusResult<std::list<RadioScanListEntry>>)>;
    using WhitelistCallback = std::function<void(MbusResult<std::list<WhitelistEntry>>)>;

    explicit GuiGateway(QObject* parent = nullptr); // QML registration only
    GuiGateway(GuiMbus* bus, MbusSecondaryAddress secondaryAddress);
    ~GuiGateway() override;

    GuiMbus* bus() const { return m_bus; }
    MbusGateway* mbusGateway() const { return m_gateway.get(); }

    AcceptableIntProperty* transmissionMode() const { return m_transmissionMode.get(); }
    AcceptableBoolProperty* rssiActive() const { return m_rssiActive.get(); }
    AcceptableBoolProperty* ageActive() const { return m_ageActive.get(); }
    bool available() const { return m_available.get(); }
    void setAvailable(bool value);
    uint16_t whitelistEntries() const { return m_whitelistEntries.get(); }
    void setWhitelistEntries(uint16_t value);
    uint16_t radioScanListEntries() const { return m_radioScanListEntries.get(); }
    void setRadioScanListEntries(uint16_t value);
    QString firmwareVersion() const { return m_firmwareVersion.get(); }
    void setFirmwareVersion(const QString& value);
    bool expanded() const { return m_expanded.get(); }
    void setExpanded(bool value);
    bool supportsRssiAndAge() const { return m_supportsRssiAndAge.get(); }
    void setSupportsRssiAndAge(bool value);
    // The modes the user may choose for this gateway, as labelled values of transmissionMode.
    QList<QObject*> availableTransmissionModel() const;

    // GUI thread: the meters in order of creation.
    const QList<GuiMeter*>& meters() const { return m_meters; }
    // Any thread: runs fn with the meter of the address (or nullptr) while it cannot be deleted.
    void withMeter(MbusSecondaryAddress address, const std::function<void(GuiMeter*)>& fn) const;
    // Any thread may ask whether a meter is known; only the GUI thread may use the meter (it may
    // be deleted by the next event).
    GuiMeter* findMeter(MbusSecondaryAddress address) const;

    bool matchesFilter(FilterData* filter) override;
    // The meters that both the search and the meter filter of the bus let through.
    QList<GuiMeter*> filteredMeters() const;

    void readWithCallback(std::function<void(MbusResult<void*>)> callback);
    void refreshWithCallback(std::function<void(bool)> callback);
    void refreshMeterList(RadioScanListCallback callback);
    void refreshWhiteList(WhitelistCallback callback);
    // The merges of a list read, on the GUI thread. A merge after a read the program made by
    // itself keeps the whitelist wishes the user has not applied yet.
    void mergeRadioScanList(const std::list<RadioScanListEntry>& entries);
    void mergeWhitelist(const std::list<WhitelistEntry>& entries, bool keepWishes = false);

    // The view's whitelist is the gateway's (see the class comment). Any thread.
    bool whitelistConfirmed() const { return m_whitelistConfirmed; }

    void addToWhitelist(MbusSecondaryAddress address, VoidCallback callback);
    void removeFromWhitelist(MbusSecondaryAddress address, VoidCallback callback);
    void setKey(MbusSecondaryAddress address, const QString& key, VoidCallback callback);
    // Reads RSSI and age of a whitelisted meter into it; done (GUI thread) hears whether it did.
    void readMeterInfo(MbusSecondaryAddress address, std::function<void(bool)> done);
    // Reads the gateway, then tests each filtered meter that its whitelist names; done (GUI
    // thread) gets how they answered.
    void testMeterConnections(std::function<void(const MeterTestTally&)> done);
    void deleteMeterList(std::function<void(bool)> done);
    // From the start of deleteAllMeters() until its meter objects are gone. GUI thread.
    bool deletingAllMeters() const { return m_deletingAllMeters; }
    // Tells the user how an action on this gateway ended (GuiMbus::notify).
    void notify(const QStringList& keys, const QStringList& args = {}) const;

    // The device members, the state last read, "meters"; stored meters are created anew.
    void serialize(QJsonObject& out) override;
    void deserialize(const QJsonObject& in) override;

    GuiMeter* createMeter(MbusSecondaryAddress address);
    GuiMeter* findOrCreateMeter(MbusSecondaryAddress address);
    void clearRadioScanListState();
    void clearWhitelistState(bool withReception);

public slots:
    void read();
    void apply() override;
    void reset() override;
    void refresh();
    void refreshMeterList();
    void refreshWhiteList();
    void deleteMeterList();
    void deleteWhiteList();
    void deleteAllMeters();
    void addMeter(QString secondaryAddress);
    void readMeterInfo(MbusSecondaryAddress secondaryAddress);
    void changeWhitelistedOfMetersRemotelyTo(bool whitelist);
    void testMeterConnections();
    void enterInstallationMode(QJSValue jsCallback);
    void remove();
    void remove(GuiMeter* meter);
    int metersCount();
    // What the list deletes would remove now, for the question asked first: "whitelist" (the
    // entries deleteWhiteList() deletes: all, or those of the filtered meters), "whitelistTotal",
    // "filtered" (a filter decides), "radioScanList", "meters", "whitelistedMeters".
    QVariantMap deletePreview() const;

signals:
    void transmissionModeChanged();
    void rssiActiveChanged();
    void ageActiveChanged();
    void availableChanged();
    void whitelistEntriesChanged();
    void radioScanListEntriesChanged();
    void firmwareVersionChanged();
    void expandedChanged();
    void supportsRssiAndAgeChanged();
    void availableTransmissionModelChanged();
    void metersChanged();

private:
    QPointer<GuiMbusEntity> guard() { return QPointer<GuiMbusEntity>(this); }
    // A state or list read as the bus's progress counts it; empty for a gateway on no bus.
    struct ReadTracking
    {
        std::shared_ptr<RefreshProgress> progress;
        std::string gateway;
        int token = 0;
        MbusGateway::ReplyProgress hook() const;
        void end(int entries) const;
    };
    ReadTracking track(RefreshProgress::Part part, int entries) const;
    void createSettings();
    // False, with a log line, for a gateway made by QML that belongs to no bus.
    bool onBus(const char* command) const;
    // Slot for a new whitelist entry, reserved with the count in one step; 0 when full.
    MbusSlot reserveWhitelistSlot();
    // Delete a list, once more if refused; next learns whether the gateway confirmed it.
    void deleteWhitelistThen(bool retry, std::function<void(bool)> next);
    void deleteRadioScanListThen(bool retry, std::function<void(bool)> next);
    void deleteRadioScanListAndMeters(bool whitelistDeleted);
    void whitelistFilteredMeters();
    void setWhitelistConfirmed(bool confirmed);
    // Runs proceed once the view's slots are the gateway's: at once when they are, else after a
    // whitelist read of its own (keeping the user's wishes). When that read fails, the change in
    // turn ends and failed runs; failed also runs when the gateway is gone meanwhile.
    void withConfirmedSlots(const char* change, std::function<void()> proceed, std::function<void()> failed);
    void readWhitelistThen(bool keepWishes, WhitelistCallback then);
    void startWhitelistRead(WhitelistCallback callback);
    void startDeleteWhitelist();
    void startReadMeterInfo(MbusSecondaryAddress address, std::function<void(bool)> done);
    // Removes the entries one after the other; done hears how many of them went.
    void removeFromWhitelistInTurn(QList<MbusSecondaryAddress> addresses, int removed,
                                   std::function<void(int)> done);
    // The whitelist slot of the meter of that address, 0 for none. Any thread.
    MbusSlot whiteListSlotOf(MbusSecondaryAddress address) const;
    // The change in turn ends without anything sent; callback hears of the failure.
    void refuseChange(const VoidCallback& callback);
    // The completion of a change sent to the gateway: on the GUI thread, settle brings the view
    // in line with whether the gateway confirmed it, the next change may start, then callback
    // hears the result (also when the gateway is gone).
    VoidCallback changeCompletion(std::function<void(GuiGateway*, bool)> settle, VoidCallback callback);
    // Takes one meter out of the view (the part of remove(meter) that cannot be refused).
    void removeMeter(GuiMeter* meter);
    void deleteMeterObjects();

    // Whitelist changes (add, remove, key, deleting the list) and whitelist reads go to the
    // gateway one at a time: each reads its slot only once the previous result has renumbered
    // the meters as the gateway renumbered its entries, and a read never lands between a change
    // and its result. start runs the change, which ends with whitelistChangeDone(); drop reports
    // failure for a change that never started.
    struct PendingChange
    {
        std::function<void()> start;
        std::function<void()> drop;
    };
    void runWhitelistChange(std::function<void()> start, std::function<void()> drop);
    void whitelistChangeDone();
    void dropPendingWhitelistChanges();
    void startAddToWhitelist(MbusSecondaryAddress address, VoidCallback callback);
    void startRemoveFromWhitelist(MbusSecondaryAddress address, VoidCallback callback);
    void startSetKey(MbusSecondaryAddress address, const QString& key, VoidCallback callback);

    GuiMbus* m_bus = nullptr;
    std::unique_ptr<MbusGateway> m_gateway;
    mutable std::mutex m_metersMutex; // guards m_meterIndex and m_meters
    std::map<MbusSecondaryAddress, GuiMeter*> m_meterIndex;
    std::unique_ptr<AcceptableIntProperty> m_transmissionMode;
    std::unique_ptr<AcceptableBoolProperty> m_rssiActive;
    std::unique_ptr<AcceptableBoolProperty> m_ageActive;
    LockedValue<bool> m_available{false};
    LockedValue<uint16_t> m_whitelistEntries{0};
    LockedValue<uint16_t> m_radioScanListEntries{0};
    LockedValue<QString> m_firmwareVersion;
    LockedValue<bool> m_expanded{true};
    LockedValue<bool> m_supportsRssiAndAge{false};
    QList<GuiMeter*> m_meters;
    PendingRows m_newMeterRows; // GUI thread
    std::vector<std::unique_ptr<DataObject>> m_modeChoices; // S, T, C, C&T
    std::atomic<bool> m_whitelistConfirmed{false};
    bool m_deletingAllMeters = false;
    std::mutex m_changesMutex; // guards the two below
    std::deque<PendingChange> m_pendingChanges;
    bool m_changeRunning = false;
};
