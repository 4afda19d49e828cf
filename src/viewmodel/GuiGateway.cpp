/*
 * Presents one receiver to the GUI, owns the meter objects under it and turns user commands into
 * requests to m_gateway. Results of read and apply come back through a guarded hop to the GUI
 * thread, where they are accepted into the settings. Reading also tells whether the receiver
 * supports RSSI and age, and this decides which modes are offered and which command apply sends.
 * The meters are held in a list and in an index by address, changed together under m_metersMutex.
 * Without m_gateway, commands are refused by onBus().
 */
#include "viewmodel/GuiGateway.h"

#include "app/Helpers.h"
#include "gateway/MbusGateway.h"
#include "mbus/Mbus.h"
#include "viewmodel/FilterData.h"
#include "viewmodel/FilterPredicates.h"
#include "viewmodel/GatewayCompletion.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <QDebug>
#include <QStandardItem>

#include <memory>

GuiGateway::GuiGateway(QObject* parent)
    : GuiDevice(parent)
{
    // Not on any bus: its settings exist so that QML can bind to them, commands are refused.
    createSettings();
}

// The bus must not be null, since its engine is needed at once. No QObject parent is set, so
// whoever creates the gateway has to see to its deletion.
GuiGateway::GuiGateway(GuiMbus* bus, MbusSecondaryAddress secondaryAddress)
    : GuiDevice(secondaryAddress, nullptr)
    , m_bus(bus)
    , m_gateway(std::make_unique<MbusGateway>(bus->engine(), MbusAddress(secondaryAddress)))
{
    // The base class keeps only a plain pointer for sending the primary address; m_gateway remains
    // the owner.
    setEntity(m_gateway.get());
    setDeviceType(QStringLiteral("receiver"));
    createSettings();
}

void GuiGateway::createSettings()
{
    // The setting counts from 1 while the protocol mode counts from 0. The choices below follow
    // the setting: "S" has the value 1 and "C+T" the value 4.
    m_transmissionMode = makeAcceptable<AcceptableIntProperty>(1);
    m_ageActive = makeAcceptable<AcceptableBoolProperty>(false);
    m_rssiActive = makeAcceptable<AcceptableBoolProperty>(false);
    const char* const modeNames[] = {"S", "T", "C", "C+T"};
    for (int mode = 0; mode < 4; ++mode)
        m_modeChoices.push_back(std::make_unique<DataObject>(QString::fromLatin1(modeNames[mode]), QString::number(mode + 1)));
    // The list of modes is computed from this flag, so a change of the flag has to be announced as
    // a change of the list too.
    connect(this, &GuiGateway::supportsRssiAndAgeChanged, this, &GuiGateway::availableTransmissionModelChanged);
}

// The command name is used only for the log.
bool GuiGateway::onBus(const char* command) const
{
    if (m_gateway)
        return true;
    qWarning() << "receiver is not on a bus, ignoring" << command;
    return false;
}

// The list holds plain pointers; the objects stay owned by m_modeChoices and live as long as the
// gateway.
QList<QObject*> GuiGateway::availableTransmissionModel() const
{
    // C&T came with the firmware that reports RSSI and age.
    const int count = supportsRssiAndAge() ? 4 : 3;
    QList<QObject*> modes;
    for (int i = 0; i < count && i < int(m_modeChoices.size()); ++i)
        modes.append(m_modeChoices[i].get());
    return modes;
}

GuiGateway::~GuiGateway()
{
    qDebug() << "deleting GuiGateway";
    // Both steps run in the destructor body, while m_gateway, the mutex and the tree item pointer
    // still exist.
    dropPendingWhitelistChanges();
    deleteMeterObjects();
}

TAVELO_LOCKED_SETTER(GuiGateway, setAvailable, bool, m_available, availableChanged)
TAVELO_LOCKED_SETTER(GuiGateway, setWhitelistEntries, uint16_t, m_whitelistEntries, whitelistEntriesChanged)
TAVELO_LOCKED_SETTER(GuiGateway, setRadioScanListEntries, uint16_t, m_radioScanListEntries, radioScanListEntriesChanged)
TAVELO_LOCKED_SETTER(GuiGateway, setFirmwareVersion, const QString&, m_firmwareVersion, firmwareVersionChanged)
TAVELO_LOCKED_SETTER(GuiGateway, setExpanded, bool, m_expanded, expandedChanged)
TAVELO_LOCKED_SETTER(GuiGateway, setSupportsRssiAndAge, bool, m_supportsRssiAndAge, supportsRssiAndAgeChanged)

void GuiGateway::withMeter(MbusSecondaryAddress address, const std::function<void(GuiMeter*)>& fn) const
{
    // The lock is held while fn runs, so the meter cannot be taken out of the index meanwhile. The
    // mutex is not recursive: fn must not call anything that locks it again, such as removeMeter,
    // or the thread blocks itself. An unknown address calls fn with null.
    std::lock_guard<std::mutex> lock(m_metersMutex);
    const auto it = m_meterIndex.find(address);
    fn(it == m_meterIndex.end() ? nullptr : it->second);
}

GuiMeter* GuiGateway::findMeter(MbusSecondaryAddress address) const
{
    GuiMeter* found = nullptr;
    // The lock is released before the pointer is returned, so it does not keep the meter alive for
    // the caller.
    withMeter(address, [&found](GuiMeter* meter) { found = meter; });
    return found;
}

bool GuiGateway::matchesFilter(FilterData* filter)
{
    // Tests the value in the editor, so a mode that was chosen but not yet applied already counts.
    return !filter || gatewayPassesFilter(filter->transmissionFilterMode(), m_transmissionMode->value());
}

QList<GuiMeter*> GuiGateway::filteredMeters() const
{
    // A gateway without a bus has no filter, and the null is handed on to both tests;
    // matchesSearch lets everything through then.
    FilterData* filter = m_bus ? m_bus->filter() : nullptr;
    QList<GuiMeter*> result;
    for (GuiMeter* meter : m_meters) {
        if (meter->matchesSearch(filter) && meter->matchesFilter(filter))
            result.append(meter);
    }
    return result;
}

void GuiGateway::read()
{
    readWithCallback([](MbusResult<void*>) {});
}

// Reads state and settings, and answers the callback with the status alone. A refused read is
// answered too, as a failure through postToGuiThread, so that callers counting results do not wait
// for ever.
void GuiGateway::readWithCallback(std::function<void(MbusResult<void*>)> callback)
{
    if (!onBus("read")) {
        if (callback)
            postToGuiThread([callback]() { callback(failedResult<void*>()); });
        return;
    }
    const QPointer<GuiMbusEntity> self = guard();
    // Queued before the request is sent, so that the token exists when the first reply frames or
    // the result arrive.
    const ReadTracking tracking = track(RefreshProgress::Part::State, 0);
    m_gateway->readGateway([self, callback, tracking](MbusResult<GatewayData> result) {
        if (tracking.progress) {
            // The list sizes are announced before this part is ended, so the progress knows of the
            // entries still to come when the state read drops out.
            if (result.status == 1)
                tracking.progress->expectEntries(tracking.gateway, result.value.radioScanListEntries,
                                                 result.value.whitelistEntries);
            tracking.progress->ended(tracking.token, 0);
        }
        backOnGuiThread(
            self,
            [result, callback](GuiGateway* gateway) {
                if (result.status == 1) {
                    const GatewayData& data = result.value;
                    qDebug() << "read gateway success";
                    qDebug() << "transmission mode:" << int(data.transmissionMode);
                    qDebug() << "radioScanListEntries:" << int(data.radioScanListEntries);
                    qDebug() << "whitelistEntries:" << int(data.whitelistEntries);
                    const int mode = Mbus::codeToTransmissionMode(data.transmissionMode);
                    // Codes are first mapped to the mode counted from 0, then moved to the setting
                    // counted from 1: mode 2 is accepted as 3, which is "C".
                    gateway->transmissionMode()->accept(mode + 1);
                    gateway->setRadioScanListEntries(data.radioScanListEntries);
                    gateway->setWhitelistEntries(data.whitelistEntries);
                    const QString firmware = QString::fromStdString(data.firmwareVersion);
                    gateway->setFirmwareVersion(firmware);
                    // From "1.5.0" on, the fourth mode is offered and apply() sends age and RSSI
                    // along with the mode.
                    gateway->setSupportsRssiAndAge(compareVersions(firmware, QStringLiteral("1.5.0")) >= 0);
                    gateway->ageActive()->accept(data.ageActive);
                    gateway->rssiActive()->accept(data.rssiActive);
                    // The address the gateway answers to, unless the user is editing it.
                    if (data.primaryAddress >= 0 && !gateway->primaryId()->dirty())
                        gateway->primaryId()->accept(QString::number(data.primaryAddress));
                } else {
                    qDebug() << "read gateway failed";
                }
                if (callback)
                    callback(MbusResult<void*>{result.status, nullptr});
            },
            [callback]() {
                // The path without a gateway object still answers, with a failure, as
                // refreshWithCallback needs all three results to finish.
                if (callback)
                    callback(failedResult<void*>());
            });
    }, tracking.hook());
}

// With no bus or no progress the result is empty, and hook() and end() then do nothing, so callers
// need no test of their own.
GuiGateway::ReadTracking GuiGateway::track(RefreshProgress::Part part, int entries) const
{
    ReadTracking tracking;
    tracking.progress = m_bus ? m_bus->refreshProgress() : nullptr;
    if (!tracking.progress)
        return tracking;
    tracking.gateway = id().toStdString();
    tracking.token = tracking.progress->queued(tracking.gateway, part, entries);
    return tracking;
}

MbusGateway::ReplyProgress GuiGateway::ReadTracking::hook() const
{
    if (!progress)
        return {};
    auto tracker = progress;
    const int read = token;
    // Captures copies instead of this, because the hook is called during the read, when the
    // ReadTracking it came from may be gone.
    return [tracker, read](int frames) { tracker->replyProgress(read, frames); };
}

void GuiGateway::ReadTracking::end(int entries) const
{
    if (progress)
        progress->ended(token, entries);
}

void GuiGateway::apply()
{
    // Done before the bus test, since a name needs no bus: a gateway without one can still be
    // renamed.
    acceptPendingName();
    if (!onBus("apply"))
        return;
    // One message once the address and the settings have both been answered.
    struct Outcome
    {
        // One for the address and one for the settings. The count is changed on the GUI thread in
        // both cases, so it needs no lock.
        int pending = 2;
        ApplyStep settings = ApplyStep::Failed;
        ApplyStep address = ApplyStep::Skipped;
    };
    auto outcome = std::make_shared<Outcome>();
    const QPointer<GuiMbusEntity> self = guard();
    // Runs after each part, and the second call builds the message. A skipped address adds no key,
    // so the user hears about the address only if one was to be changed.
    const auto partDone = [self, outcome]() {
        if (--outcome->pending > 0)
            return;
        auto* gateway = static_cast<GuiGateway*>(self.data());
        if (!gateway)
            return;
        QStringList keys{QStringLiteral("noticeReceiver"), outcome->settings == ApplyStep::Done
                                                               ? QStringLiteral("noticePartSettingsApplied")
                                                               : QStringLiteral("noticePartSettingsNotApplied")};
        if (outcome->address == ApplyStep::Done)
            keys << QStringLiteral("noticePartAddressSet");
        else if (outcome->address == ApplyStep::Failed)
            keys << QStringLiteral("noticePartAddressNotSet");
        gateway->notify(keys, {gateway->id()});
    };
    // With no edited address this reports Skipped at once, before the settings are sent; the count
    // then goes from 2 to 1 and the message waits for the settings.
    applyPrimaryAddress([outcome, partDone](ApplyStep step) {
        outcome->address = step;
        partDone();
    });
    const int value = m_transmissionMode->value();
    qDebug() << "changing transmission mode to:" << value;
    // Back to the mode counted from 0: the setting 4 is sent as mode 3, and the completions accept
    // 3 + 1 = 4 again.
    const auto mode = static_cast<TaveloEnums::TransmissionMode>(value - 1);
    // The completions accept on the GUI thread; a failure leaves the edits marked.
    auto settled = [self, outcome, partDone](bool ok, std::function<void(GuiGateway*)> accept) {
        outcome->settings = ok ? ApplyStep::Done : ApplyStep::Failed;
        backOnGuiThread(
            self,
            [ok, accept, partDone](GuiGateway* gateway) {
                // Accepting comes before partDone, so the fields are already settled when the
                // message appears.
                if (ok)
                    accept(gateway);
                partDone();
            },
            []() {});
    };
    // Without RSSI and age support only the mode is sent, and edits to those two settings are left
    // as they are.
    if (!supportsRssiAndAge()) {
        m_gateway->changeTransmissionMode(mode, [settled, mode](MbusResult<void*> result) {
            qDebug() << (result.status == 1 ? "mode change success" : "mode change failed");
            settled(result.status == 1, [mode](GuiGateway* gateway) { gateway->transmissionMode()->accept(mode + 1); });
        });
        return;
    }
    // Read once and captured, so the completion accepts what was sent and not what the user has
    // typed since.
    const bool age = m_ageActive->value();
    const bool rssi = m_rssiActive->value();
    m_gateway->configureGateway(mode, age, rssi, [settled, mode, age, rssi](MbusResult<void*> result) {
        qDebug() << (result.status == 1 ? "configure gateway success" : "configure gateway failed");
        settled(result.status == 1, [mode, age, rssi](GuiGateway* gateway) {
            gateway->transmissionMode()->accept(mode + 1);
            gateway->rssiActive()->accept(rssi);
            gateway->ageActive()->accept(age);
        });
    });
}

void GuiGateway::reset()
{
    // The base class drops the edited address and the pending name; the three settings of the
    // receiver follow here.
    GuiDevice::reset();
    m_transmissionMode->reset();
    m_rssiActive->reset();
    m_ageActive->reset();
}

void GuiGateway::enterInstallationMode(QJSValue)
{
    if (!onBus("installation mode"))
        return;
    const QPointer<GuiMbusEntity> self = guard();
    m_gateway->enterInstallationMode([self](MbusResult<void*> result) {
        const bool ok = result.status == 1;
        qDebug() << "success" << ok;
        // The guard is null if the gateway was deleted before the answer came, and then no message
        // is shown.
        if (auto* gateway = static_cast<GuiGateway*>(self.data()))
            gateway->notify({ok ? QStringLiteral("noticeInstallationModeStarted") : QStringLiteral("noticeInstallationModeFailed")},
                            {gateway->id()});
    });
}

// Starts the three reads without waiting for them or reporting their outcome; refreshWithCallback
// is the form that does.
void GuiGateway::refresh()
{
    read();
    refreshMeterList();
    refreshWhiteList();
}

void GuiGateway::refreshWithCallback(std::function<void(bool)> callback)
{
    // The three results are collected on the GUI thread; nobody blocks.
    struct Outcome
    {
        int pending = 3;
        bool ok = true;
    };
    auto outcome = std::make_shared<Outcome>();
    // Copied now, because settle may run after the gateway is gone and therefore must not touch
    // this.
    const QString name = id();
    auto settle = [outcome, callback, name](const char* what, bool ok) {
        qDebug() << "about to set" << what << "with" << ok;
        // A failure does not end the wait: results true, false, true call the callback once, after
        // the third, with false.
        outcome->ok = outcome->ok && ok;
        qDebug() << "did set" << what;
        if (--outcome->pending > 0)
            return;
        qDebug() << name << "finished";
        if (callback)
            callback(outcome->ok);
    };
    readWithCallback([settle](MbusResult<void*> r) { settle("read_promise", r.status == 1); });
    refreshMeterList([settle](MbusResult<std::list<RadioScanListEntry>> r) { settle("rsl_promise", r.status == 1); });
    refreshWhiteList([settle](MbusResult<std::list<WhitelistEntry>> r) { settle("whitelist_promise", r.status == 1); });
}

void GuiGateway::remove(GuiMeter* meter)
{
    // Only this entry for the user is blocked during automatic configuration; removeMeter itself
    // does not check.
    if (m_bus && m_bus->refusedDuringAutoConfig("removing a meter"))
        return;
    removeMeter(meter);
}

void GuiGateway::removeMeter(GuiMeter* meter)
{
    // Null and meters of another gateway are ignored, which also keeps the delete at the end from
    // reaching a foreign object.
    if (!meter || !m_meters.contains(meter))
        return;
    qDebug() << "gateway removing meter" << meter;
    if (treeItem() && meter->treeItem()) {
        // The row is looked up at the moment of removal, since rows move up when others are
        // removed; -1 means the item has no parent.
        const int row = meter->treeItem()->row();
        if (row >= 0)
            treeItem()->removeRow(row);
    }
    // The flags are read from the meter while it still exists. The test for zero keeps the
    // unsigned counts from wrapping to 65535.
    if (meter->isWhiteListed() && whitelistEntries() > 0)
        setWhitelistEntries(whitelistEntries() - 1);
    if (meter->isRadioListed() && radioScanListEntries() > 0)
        setRadioScanListEntries(radioScanListEntries() - 1);
    {
        std::lock_guard<std::mutex> lock(m_metersMutex);
        const auto it = m_meterIndex.find(meter->secondaryAddress());
        // The entry is erased only if it points to this meter, so another one filed under the same
        // address stays findable.
        if (it != m_meterIndex.end() && it->second == meter)
            m_meterIndex.erase(it);
        m_meters.removeOne(meter);
    }
    // Sent after the meter has left the list and before it is deleted, so that listeners reading
    // the list again no longer get it.
    emit metersChanged();
    delete meter;
}

void GuiGateway::deleteMeterObjects()
{
    // The rows go first, while the meters they belong to still exist.
    if (treeItem() && treeItem()->rowCount() > 0)
        treeItem()->removeRows(0, treeItem()->rowCount());
    QList<GuiMeter*> doomed;
    {
        std::lock_guard<std::mutex> lock(m_metersMutex);
        m_meterIndex.clear();
        // Swapped out under the lock and deleted after it, so that no meter destructor runs with
        // the mutex held. No signal is sent from here; remove() does that itself.
        doomed.swap(m_meters);
    }
    qDeleteAll(doomed);
}

void GuiGateway::remove()
{
    if (m_bus && m_bus->refusedDuringAutoConfig("removing a receiver"))
        return;
    qDebug() << "gateway removing itself" << this;
    deleteMeterObjects();
    setWhitelistEntries(0);
    setRadioScanListEntries(0);
    emit metersChanged();
    if (m_bus)
        m_bus->removeGateway(this);
}

int GuiGateway::metersCount()
{
    // Counts all meters, including those the filter hides.
    return m_meters.size();
}
