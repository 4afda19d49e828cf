/*
 * Keeps the gateways of one M-Bus line and drives the engine that talks to them. Engine callbacks
 * do not touch the bus themselves: they post a function through a guarded pointer, and that
 * function changes the state and emits the signals. A search starts in rescan(), passes each
 * answer through handleScanReply() and finishes in endSearch(), which reads the gateways that
 * stayed silent. A gateway is held in a list, in a map by address and as a row of the item model,
 * so adding and removing must keep the three in step. Actions that would disturb automatic
 * whitelisting are refused while it runs.
 */
#include "viewmodel/GuiMbus.h"

#include "address/SecondaryAddress.h"
#include "app/Helpers.h"
#include "mbus/Mbus.h"
#include "mbuslink/mbus.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/FilterData.h"
#include "viewmodel/FilterPass.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/GuiProgress.h"
#include "viewmodel/MeterBatch.h"
#include "viewmodel/MeterTestTally.h"
#include "viewmodel/RefreshProgress.h"
#include "viewmodel/TaveloItemModel.h"
#include "viewmodel/TaveloProxyModel.h"

#include <QDebug>
#include <QQmlEngine>
#include <QStandardItem>

#include <memory>

namespace {
// A manufacturer code packs three letters of five bits each, with A as 1: Q is 17, J is 10 and X
// is 24, and 17 * 1024 + 10 * 32 + 24 is 0x4558.
constexpr uint16_t kGatewayManufacturer = 0x4558; // QJX
constexpr unsigned char kGatewayMedium = 0x36;

// The 16 characters the engine selects an address by: the identification number's digits, then
// manufacturer (low byte first), version and medium in hexadecimal.
std::string selectionText(MbusSecondaryAddress address)
{
    // The identification number holds one decimal digit per four bits, so printing it in base 16
    // gives back its digits. With number 0x12345678, manufacturer 0x4558, version 0x01 and medium
    // 0x36 the result is "1234567858450136"; the manufacturer appears as 58 45 because its low
    // byte goes first.
    const uint32_t id = static_cast<uint32_t>(address & 0xFFFFFFFFu);
    const unsigned manufacturer = static_cast<unsigned>((address >> 32) & 0xFFFF);
    const QString text = QStringLiteral("%1%2%3%4%5")
                             .arg(id, 8, 16, QLatin1Char('0'))
                             .arg(manufacturer & 0xFF, 2, 16, QLatin1Char('0'))
                             .arg(manufacturer >> 8, 2, 16, QLatin1Char('0'))
                             .arg(unsigned((address >> 48) & 0xFF), 2, 16, QLatin1Char('0'))
                             .arg(unsigned(address >> 56), 2, 16, QLatin1Char('0'));
    return text.toUpper().toStdString();
}

// The message that says why the line could not be opened; %1 is the port.
QString connectErrorKey(MbusConnectError error)
{
    // Other leaves the switch and shares the last return with any value the cases do not name, so
    // an unexpected error still gets a message. Only None gives an empty key.
    switch (error) {
    case MbusConnectError::None:
        return QString();
    case MbusConnectError::NoPort:
        return QStringLiteral("connectErrorNoPort");
    case MbusConnectError::NoSuchPort:
        return QStringLiteral("connectErrorNoSuchPort");
    case MbusConnectError::PermissionDenied:
        return QStringLiteral("connectErrorPermission");
    case MbusConnectError::PortBusy:
        return QStringLiteral("connectErrorBusy");
    case MbusConnectError::NotASerialPort:
        return QStringLiteral("connectErrorNotSerial");
    case MbusConnectError::HostRefused:
        return QStringLiteral("connectErrorRefused");
    case MbusConnectError::HostUnreachable:
        return QStringLiteral("connectErrorUnreachable");
    case MbusConnectError::Other:
        break;
    }
    return QStringLiteral("connectErrorOther");
}
} // namespace

QString GuiMbus::addressText(const std::string& selection)
{
    const QString text = QString::fromStdString(selection);
    bool ok = false;
    // Each step parses only if the one before succeeded, so one bad part leaves ok false to the
    // end and the text is returned unchanged. A length other than 16 does the same, as ok starts
    // out false.
    const uint64_t id = text.size() == 16 ? text.mid(0, 8).toULongLong(&ok, 16) : 0;
    const uint64_t low = ok ? text.mid(8, 2).toULongLong(&ok, 16) : 0;
    const uint64_t high = ok ? text.mid(10, 2).toULongLong(&ok, 16) : 0;
    const uint64_t version = ok ? text.mid(12, 2).toULongLong(&ok, 16) : 0;
    const uint64_t medium = ok ? text.mid(14, 2).toULongLong(&ok, 16) : 0;
    if (!ok)
        return text;
    // This undoes selectionText(): "1234567858450136" becomes 0x3601455812345678, with the medium
    // in the top byte, then version, manufacturer and identification number.
    return toHexString(id | (low << 32) | (high << 40) | (version << 48) | (medium << 56));
}

GuiMbus::GuiMbus(QObject* parent)
    : GuiMbusEntity(parent)
    , m_progress(std::make_unique<GuiProgress>())
    , m_refreshProgress(std::make_shared<RefreshProgress>())
    , m_engine(std::make_unique<Mbus>(BackendHooks::applicationSettings()))
    , m_itemModel(std::make_unique<TaveloItemModel>())
    , m_proxyModel(std::make_unique<TaveloProxyModel>())
    , m_filter(new FilterData())
{
    m_proxyModel->setSourceModel(m_itemModel.get());
    // QML may otherwise take ownership of a parentless object that an invokable method hands to
    // it, and its garbage collector would then delete an object this class still holds.
    QQmlEngine::setObjectOwnership(m_itemModel.get(), QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(m_proxyModel.get(), QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(m_filter, QQmlEngine::CppOwnership);
    connectFilter();

    // The callbacks capture this guarded pointer rather than the bus itself, because they can fire
    // on other threads while the bus is being destroyed. The posted functions use self.data()
    // unchecked and so rely on post() to run them only while the bus exists.
    const QPointer<GuiMbusEntity> self(this);
    m_refreshProgress->setListener([self](const BusProgress& progress, std::uint64_t sequence) {
        post(self, [self, progress, sequence]() {
            static_cast<GuiMbus*>(self.data())->showRefreshProgress(progress, sequence);
        });
    });
    m_engine->setStatusCallback([self](MbusStatus status) {
        post(self, [self, status]() { static_cast<GuiMbus*>(self.data())->handleStatus(status); });
    });
    m_engine->setErrorCallback([self](bool) {
        post(self, [self]() {
            auto* bus = static_cast<GuiMbus*>(self.data());
            // m_linkError follows the line and is set back when the link is restored.
            if (bus->m_linkError.set(true))
                emit bus->linkErrorChanged();
            // This flag is latched instead: restoring the link does not clear it, so repeated
            // errors show one message until setMbuserror(false) is called.
            if (latch(bus->m_mbuserror)) {
                emit bus->mbuserrorChanged();
                emit bus->showMbusError();
            }
        });
    });
    m_engine->setLinkRestoredCallback([self]() {
        post(self, [self]() {
            auto* bus = static_cast<GuiMbus*>(self.data());
            if (bus->m_linkError.set(false))
                emit bus->linkErrorChanged();
        });
    });
    m_engine->setMessageErrorCallback([self](bool) {
        post(self, [self]() {
            auto* bus = static_cast<GuiMbus*>(self.data());
            // Latched like m_mbuserror: further message errors stay quiet until
            // setMbusMessageError(false) is called.
            if (latch(bus->m_mbusMessageError)) {
                emit bus->mbusMessageErrorChanged();
                emit bus->showMbusMessageError();
            }
        });
    });
}

GuiMbus::~GuiMbus()
{
    qDebug() << "deleting GuiMbus";
    m_filterTimer.stop();
    // No engine callback may start while the objects go.
    m_engine.reset();
    // Completion threads still running keep the counter alive but report to nobody.
    m_refreshProgress->setListener(nullptr);
    // Must come before the gateways are deleted, since it calls each of them to let go of its tree
    // item.
    dropTree();
    for (GuiGateway* gateway : m_gateways)
        delete gateway;
    m_gateways.clear();
    m_gatewaysByAddress.clear();
    // The proxy goes before the model it reads from.
    m_proxyModel.reset();
    m_itemModel.reset();
    delete m_filter;
}

TAVELO_LOCKED_SETTER(GuiMbus, setBaud, int, m_baud, baudChanged)
TAVELO_LOCKED_SETTER(GuiMbus, setPort, const QString&, m_port, portChanged)
TAVELO_LOCKED_SETTER(GuiMbus, setMode, TaveloEnums::ComInteractionMode, m_mode, modeChanged)
TAVELO_LOCKED_SETTER(GuiMbus, setMbuserror, bool, m_mbuserror, mbuserrorChanged)
TAVELO_LOCKED_SETTER(GuiMbus, setMbusMessageError, bool, m_mbusMessageError, mbusMessageErrorChanged)
TAVELO_LOCKED_SETTER(GuiMbus, setIdle, bool, m_idle, idleChanged)

void GuiMbus::setFilter(FilterData* filter)
{
    // Setting the current filter again must do nothing, because the code below would otherwise
    // schedule the filter still in use for deletion.
    if (!filter || filter == m_filter)
        return;
    FilterData* old = m_filter;
    m_filter = filter;
    QQmlEngine::setObjectOwnership(m_filter, QQmlEngine::CppOwnership);
    connectFilter();
    // QML may still hold the old one until its bindings move on.
    old->deleteLater();
    emit filterChanged();
}

void GuiMbus::connectFilter()
{
    // Runs again for each replacement filter. The old filter stays connected until it is deleted,
    // but a late signal from it only schedules a pass, and that pass reads m_filter.
    QObject::connect(m_filter, &FilterData::filterValuesChanged, this, &GuiMbus::applyFilter);
}

bool GuiMbus::latch(LockedValue<bool>& flag)
{
    // The result tells whether the flag was clear before, so callers emit their signals on the
    // first error only.
    return flag.set(true);
}

void GuiMbus::showRefreshProgress(const BusProgress& progress, std::uint64_t sequence)
{
    // Reports come from the worker and from completion threads: one overtaken by a newer
    // one is stale.
    if (sequence <= m_refreshSequence)
        return;
    m_refreshSequence = sequence;
    if (!m_findProgress.active()) {
        m_progress->show(progress);
        return;
    }
    // During a search the gateways found are already being read, so these figures are combined
    // with those of the search instead of replacing them on the display.
    showFindProgress(m_findProgress.reads(progress, FindProgress::Clock::now()));
}

void GuiMbus::showSearchProgress(const BusProgress& progress)
{
    showFindProgress(m_findProgress.search(progress, FindProgress::Clock::now()));
}

void GuiMbus::showFindProgress(const BusProgress& progress)
{
    m_progress->show(progress);
    // The idle phase closes the combined display; later reads go straight to m_progress again.
    if (progress.phase == BusProgress::Phase::Idle)
        m_findProgress.end();
}

void GuiMbus::handleStatus(int status)
{
    if (status == MbusStatusIdle) {
        qDebug() << "going idle";
        setIdle(true);
        // A search in progress goes on: this report was on its way before it began.
        if (m_findProgress.active() && !m_findProgress.searchOver())
            return;
        m_findProgress.end();
        m_progress->hide();
    } else if (status == MbusStatusBusy) {
        qDebug() << "going busy";
        setIdle(false);
    }
}

int GuiMbus::connect()
{
    // An open line is closed first, so calling this again applies a changed port or baud rate.
    // Both must be set before the engine starts.
    disconnect();
    m_engine->setDevice(port().toUtf8().toStdString());
    m_engine->setBaudrate(static_cast<uint16_t>(baud()));
    const bool started = m_engine->start();
    // Set after a success too: None gives an empty key, which clears the message of an earlier
    // failed attempt.
    if (m_connectError.set(connectErrorKey(m_engine->lastConnectError())))
        emit connectErrorChanged();
    // Zero means success here and in disconnect(), the reverse of the engine's bool.
    return started ? 0 : 1;
}

int GuiMbus::disconnect()
{
    abort();
    return m_engine->stop() ? 0 : 1;
}

void GuiMbus::abort()
{
    qDebug() << "aborting requests";
    m_engine->abort();
}

void GuiMbus::rescan()
{
    // Known gateways are selected first, so the tree is usable within seconds; the search then
    // adds what is new. Each gateway found is read at once; who did not answer stays unavailable
    // and is read once the search is over, so that the user hears it does not answer.
    std::vector<std::string> known;
    for (GuiGateway* gateway : m_gateways) {
        // This flag is how endSearch() tells who is left to read: handleScanReply() sets it again
        // for each gateway that answers.
        gateway->setAvailable(false);
        known.push_back(selectionText(gateway->secondaryAddress()));
    }
    if (!m_addressCollisions.isEmpty()) {
        m_addressCollisions.clear();
        emit addressCollisionsChanged();
    }
    // From here on handleStatus() does not let an idle report hide the progress until the search
    // is over.
    m_findProgress.start(FindProgress::Clock::now());
    const QPointer<GuiMbusEntity> self(this);
    auto collisions = std::make_shared<QStringList>(); // written on the worker, read after done
    m_engine->scanSecondaryAddresses(
        [self](_mbus_handle*, _mbus_frame* frame) {
            if (!frame)
                return;
            if (frame->next)
                qWarning() << "result has unhandled successor frame!";
            // The engine frees its frame after this call; the GUI thread gets a copy.
            auto copy = std::make_shared<mbus_frame>(*frame);
            // The copied pointer would still refer to the engine's memory, which may be gone when
            // the GUI thread gets to the copy.
            copy->next = nullptr;
            post(self, [self, copy]() {
                // Read at once: its reads take turns with the rest of the search.
                if (GuiGateway* gateway = static_cast<GuiMbus*>(self.data())->handleScanReply(*copy))
                    gateway->refresh();
            });
        },
        [self, collisions](MbusResult<void*> result) {
            qDebug() << (result.status == 1 ? "scan success" : "scan failed");
            const QStringList addresses = *collisions;
            // Posted for a failed scan as well, so the silent gateways are read whichever way the
            // search ended.
            post(self, [self, addresses]() { static_cast<GuiMbus*>(self.data())->endSearch(addresses); });
        },
        [self](const BusProgress& progress) {
            post(self, [self, progress]() { static_cast<GuiMbus*>(self.data())->showSearchProgress(progress); });
        },
        std::move(known),
        [collisions](const std::string& address) { collisions->append(addressText(address)); });
}

void GuiMbus::endSearch(const QStringList& collisions)
{
    m_findProgress.searchEnded();
    // Every gateway is read once per search: those found already are.
    for (GuiGateway* gateway : m_gateways) {
        if (!gateway->available())
            gateway->refresh();
    }
    // rescan() already emptied the stored list, so there is nothing to update or announce.
    if (collisions.isEmpty())
        return;
    qWarning() << "two devices answer to each of these secondary addresses:" << collisions.join(QStringLiteral(", "));
    m_addressCollisions = collisions;
    emit addressCollisionsChanged();
    emit showAddressCollisions();
}

GuiGateway* GuiMbus::handleScanReply(const mbus_frame& frame)
{
    // Zeroed so that the record pointer is null if the parse yields no variable data records.
    mbus_frame_data data{};
    if (mbus_frame_data_parse(&frame, &data) == -1) {
        qDebug() << "parsing frame data failed";
        return nullptr;
    }
    const mbus_data_variable_header& header = data.data_var.header;
    // The low byte comes first on the wire: 0x58 followed by 0x45 gives 0x4558.
    const uint16_t manufacturer = static_cast<uint16_t>(header.manufacturer[0] | (header.manufacturer[1] << 8));
    if (data.type != MBUS_DATA_TYPE_VARIABLE || manufacturer != kGatewayManufacturer || header.medium != kGatewayMedium) {
        qDebug() << "not a gateway";
        // Parsing allocates the data records, so each return after a successful parse has to free
        // them. Only the header is needed here.
        mbus_data_record_free(data.data_var.record);
        return nullptr;
    }
    uint32_t id = 0;
    // The number also arrives low byte first, so the loop starts at the last byte: 78 56 34 12
    // becomes 0x12345678.
    for (int i = 3; i >= 0; --i)
        id = (id << 8) | header.id_bcd[i];
    // Each part is widened before it is shifted, because shifting a 32-bit value by 32 or more is
    // undefined. selectionText() takes the same layout apart.
    const MbusSecondaryAddress address = MbusSecondaryAddress(id) | (MbusSecondaryAddress(manufacturer) << 32)
        | (MbusSecondaryAddress(header.version) << 48) | (MbusSecondaryAddress(header.medium) << 56);
    mbus_data_record_free(data.data_var.record);
    qDebug() << "got response from" << toHexString(id);
    GuiGateway* gateway = findOrCreateGateway(address);
    gateway->setAvailable(true);
    return gateway;
}

GuiGateway* GuiMbus::findOrCreateGateway(MbusSecondaryAddress address)
{
    const QString idText = toHexString(static_cast<uint32_t>(address & 0xFFFFFFFFu));
    // The whole address is the key, so two devices with the same identification number but another
    // version are separate gateways, although the log line shows the same number for both.
    const auto it = m_gatewaysByAddress.find(address);
    if (it != m_gatewaysByAddress.end()) {
        qDebug() << "gateway already in list:" << idText;
        return it->second;
    }
    qDebug() << "new gateway:" << idText;
    auto* gateway = new GuiGateway(this, address);
    m_gatewaysByAddress.emplace(address, gateway);
    // Passes a gateway's meter changes on as a change of the bus, so listeners need not connect to
    // every gateway.
    QObject::connect(gateway, &GuiGateway::metersChanged, this, &GuiMbus::gatewaysChanged);
    m_gateways.append(gateway);
    m_newGatewayRows.append(m_itemModel->invisibleRootItem(), gateway->treeItem());
    emit gatewaysChanged();
    return gateway;
}

void GuiMbus::addGateway(QString secondaryAddress)
{
    parseSecondaryAddress(secondaryAddress, [this](MbusSecondaryAddress address) {
        const QString manufacturer = decodeSecondaryAddress(address).manufacturer;
        if (manufacturer != QLatin1String("QJX")) {
            qDebug() << "adding non morva gateway (" << manufacturer << ") is not allowed";
            return;
        }
        findOrCreateGateway(address);
    });
}

bool GuiMbus::refusedDuringAutoConfig(const char* what)
{
    // A true result means the user has been told and the caller must return without changing
    // anything.
    if (!m_autoWhitelistRunning)
        return false;
    qWarning() << "automatic whitelisting is running:" << what << "must wait until it has ended";
    notify({QStringLiteral("noticeWaitsForAutoConfig")});
    return true;
}

void GuiMbus::notify(const QStringList& keys, const QStringList& args)
{
    qDebug().noquote() << "notice:" << keys.join(QLatin1Char(' ')) << args.join(QLatin1Char(' '));
    emit notice(keys, args);
}

void GuiMbus::removeGateway(GuiGateway* gateway)
{
    if (refusedDuringAutoConfig("removing a receiver"))
        return;
    // The pointer is only compared with the list, not followed, so a gateway that is no longer on
    // this bus is ignored.
    if (!gateway || !m_gateways.contains(gateway))
        return;
    qDebug() << "mbus removing gateway" << gateway;
    if (QStandardItem* item = gateway->treeItem()) {
        gateway->forgetTreeItem(); // removing the row deletes the item and its meters' items
        m_itemModel->removeRow(item->row());
    }
    m_gatewaysByAddress.erase(gateway->secondaryAddress());
    m_gateways.removeOne(gateway);
    emit gatewaysChanged();
    // Deletion comes last: the address was still needed for the map, and listeners to
    // gatewaysChanged could drop their references while the object existed.
    delete gateway;
}

void GuiMbus::clearDevices()
{
    if (refusedDuringAutoConfig("clearing the devices"))
        return;
    qDebug() << "clearing devices";
    m_engine->abort();
    // Needs m_gateways still filled, because it visits each gateway to make it forget its item.
    dropTree();
    m_gatewaysByAddress.clear();
    // The members are emptied before the objects go, so code that runs during the deletion finds
    // no half-deleted gateway in the list.
    const QList<GuiGateway*> doomed = m_gateways;
    m_gateways.clear();
    qDeleteAll(doomed);
    emit gatewaysChanged();
}

void GuiMbus::dropTree()
{
    // Clearing the model deletes the items, so the gateways must give up their pointers first.
    for (GuiGateway* gateway : m_gateways)
        gateway->forgetTreeItem();
    m_itemModel->clear();
}

QAbstractItemModel* GuiMbus::getGuiModel()
{
    qDebug() << "getGuiModel";
    return m_proxyModel.get();
}

void GuiMbus::applyFilter()
{
    // While a pass is waiting, further changes return here and are covered by it: three quick
    // edits cause one pass. The wait counts from the first change, not from the last.
    if (m_filterPassPending.exchange(true))
        return;
    const QPointer<GuiMbusEntity> self(this);
    m_filterTimer.setTimeout(
        [self]() {
            qDebug() << "Applying filter data";
            post(self, [self]() { static_cast<GuiMbus*>(self.data())->runFilterPass(); });
        },
        300);
}

void GuiMbus::runFilterPass()
{
    // Changes from here on schedule a pass of their own.
    m_filterPassPending = false;
    // The devices go through the filter before the proxy filters its rows again.
    applyFilterToDevices(m_gateways, m_filter);
    m_proxyModel->refilter();
}

void GuiMbus::refreshGateways()
{
    for (GuiGateway* gateway : m_gateways)
        gateway->refresh();
}

bool GuiMbus::runOnMeters(const QVariantList& meters, const QString& action)
{
    MeterBatch::Action chosen;
    // chosen has no value until the name is recognised, so a failure must return before it is
    // used.
    if (!MeterBatch::actionFromName(action, &chosen)) {
        qWarning() << "no meter action" << action;
        return false;
    }
    if (refusedDuringAutoConfig("changing meters"))
        return false;
    std::vector<GuiMeter*> chosenMeters;
    for (const QVariant& entry : meters) {
        // The cast gives null for an entry that is not a meter. Such entries, and meters of
        // another bus, are left out while the others still go ahead.
        auto* meter = qobject_cast<GuiMeter*>(entry.value<QObject*>());
        if (meter && meter->gateway() && m_gateways.contains(meter->gateway()))
            chosenMeters.push_back(meter);
    }
    if (chosenMeters.empty()) {
        qWarning() << "no meter of this bus chosen for" << action;
        return false;
    }
    MeterBatch::start(this, chosenMeters, chosen);
    // True says that the batch was started, not that its actions succeeded.
    return true;
}

void GuiMbus::testMeterConnections()
{
    // One message once every gateway has tested its meters.
    auto tally = std::make_shared<MeterTestTally>();
    // Holds the full count before the first test starts, so a gateway that reports at once cannot
    // bring it to zero while others are still to come. Each gateway must report exactly once, or
    // the message comes early or not at all.
    auto pending = std::make_shared<int>(m_gateways.size());
    const QPointer<GuiMbusEntity> self(this);
    const auto report = [self, tally]() {
        if (auto* bus = static_cast<GuiMbus*>(self.data()))
            bus->notify(tally->noticeKeys(false), tally->noticeArguments());
    };
    // Without gateways no callback would ever count down to the report.
    if (m_gateways.isEmpty())
        report();
    for (GuiGateway* gateway : m_gateways) {
        gateway->testMeterConnections([tally, pending, report](const MeterTestTally& tested) {
            tally->add(tested);
            if (--*pending == 0)
                report();
        });
    }
}

void GuiMbus::clearRSSI()
{
    if (refusedDuringAutoConfig("clearing the radio scan lists"))
        return;
    auto deleted = std::make_shared<int>(0);
    auto pending = std::make_shared<int>(m_gateways.size());
    const QString total = QString::number(m_gateways.size());
    if (m_gateways.isEmpty())
        notify({QStringLiteral("noticeRslsDeleted")}, {QStringLiteral("0"), total});
    const QPointer<GuiMbusEntity> self(this);
    for (GuiGateway* gateway : m_gateways) {
        // Failures count down pending but not up deleted, so with three gateways and one failure
        // the notice carries 2 and 3. The guard is checked because the last answer may arrive
        // after the bus is gone.
        gateway->deleteMeterList([self, deleted, pending, total](bool ok) {
            *deleted += ok ? 1 : 0;
            if (--*pending == 0 && self)
                static_cast<GuiMbus*>(self.data())->notify({QStringLiteral("noticeRslsDeleted")},
                                                           {QString::number(*deleted), total});
        });
    }
}

int GuiMbus::gatewaysCount()
{
    return m_gateways.size();
}
