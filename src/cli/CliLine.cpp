/*
 * Lets command code drive a GuiMbus step by step: it opens the line, finds and refreshes gateways,
 * reads meters and runs automatic whitelisting, and each call returns once its asynchronous work
 * has ended. Completions are posted to the bus's thread through runOnBusThread and fill state held
 * by shared pointers, while waitUntil runs a local event loop and polls that state. The state has
 * no lock, so a session belongs on the bus's thread. The line must be open before the operations
 * that use it; reopen() clears the error flags that lineFailed() reads.
 */
#include "cli/CliLine.h"

#include "app/QueuedHandOff.h"

#include "gateway/MbusMeter.h"

#include "mbus/Mbus.h"
#include "mbuslink/mbus.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <mutex>

namespace cli {

namespace {

// Runs fn on the bus's thread after everything posted there before.
template <typename F>
void runOnBusThread(GuiMbus* bus, F fn)
{
    // The heap copy keeps fn alive until the queued call has run, and its address is the key given
    // to both queuedCallPosted and queuedCallReceived.
    auto call = std::make_shared<F>(std::move(fn));
    queuedCallPosted(call.get());
    QMetaObject::invokeMethod(
        bus,
        [call]() {
            queuedCallReceived(call.get());
            (*call)();
        },
        Qt::QueuedConnection);
}

} // namespace

LineSession::LineSession(GuiMbus* bus, Progress progress)
    : m_bus(bus)
    , m_progress(std::move(progress))
{
}

LineSession::~LineSession()
{
    // The session closes the line but does not delete the bus, which must outlive it.
    m_bus->disconnect();
}

// Checks done every 20 ms while a nested event loop delivers the queued calls that make it true. A
// condition that already holds returns without entering the loop. There is no time limit, so done
// must become true in the end, on failure too.
void LineSession::waitUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(20);
    if (!done())
        loop.exec();
}

bool LineSession::open(QString* error)
{
    m_progress(QStringLiteral("opening %1 at %2 baud").arg(m_bus->port()).arg(m_bus->baud()));
    if (m_bus->connect() != 0) {
        *error = QStringLiteral("cannot open %1 (see --verbose for the reason)").arg(m_bus->port());
        return false;
    }
    return true;
}

void LineSession::settle()
{
    // The worker looks at an empty queue every 500 ms; a second without work means none is
    // left and none is on its way from a completion.
    QElapsedTimer quiet;
    quiet.start();
    // Each poll that finds work restarts the clock: if the bus was last busy at 700 ms, this
    // returns at about 1700 ms.
    waitUntil([this, &quiet] {
        if (!m_bus->idle())
            quiet.restart();
        return quiet.elapsed() >= 1000;
    });
}

bool LineSession::lineFailed() const
{
    return m_bus->mbuserror() || m_bus->mbusMessageError();
}

bool LineSession::search(QString* error)
{
    m_progress(QStringLiteral("searching the line for gateways"));
    // Clears marks left from before, so that an old one is not taken for an answer to this search.
    for (GuiGateway* gateway : m_bus->gateways())
        gateway->setAvailable(false);
    struct State
    {
        bool done = false;
        int status = 0;
        QStringList collisions;
    };
    // Touched only in calls on the bus's thread; the collision list is kept apart because the
    // worker fills it, and the completion copies it by value before posting.
    auto state = std::make_shared<State>();
    auto collisions = std::make_shared<QStringList>(); // written and read on the engine's worker
    GuiMbus* bus = m_bus;
    Progress progress = m_progress;
    m_bus->engine()->scanSecondaryAddresses(
        [bus, progress](_mbus_handle*, _mbus_frame* frame) {
            if (!frame)
                return;
            // The engine frees its frame after this call.
            auto copy = std::make_shared<mbus_frame>(*frame);
            // The copy is shallow, so its link would still point at a frame the engine owns.
            copy->next = nullptr;
            runOnBusThread(bus, [bus, copy, progress] {
                const char* address = mbus_frame_get_secondary_address(copy.get());
                progress(QStringLiteral("answer from %1").arg(QLatin1String(address ? address : "an unknown device")));
                bus->handleScanReply(*copy);
            });
        },
        [bus, state, collisions](MbusResult<void*> result) {
            // Posted after the replies, so every gateway found is in the list when it runs.
            const int status = result.status;
            const QStringList addresses = *collisions;
            runOnBusThread(bus, [state, status, addresses] {
                state->status = status;
                state->collisions = addresses;
                state->done = true;
            });
        },
        {}, {},
        [collisions](const std::string& address) { collisions->append(GuiMbus::addressText(address)); });
    waitUntil([state] { return state->done; });
    // Checked before the status, so that a collision is reported by address even if the search
    // also ended badly.
    if (!state->collisions.isEmpty()) {
        *error = QStringLiteral("two devices answer to secondary address %1; they cannot be told apart")
                     .arg(state->collisions.join(QStringLiteral(", ")));
        return false;
    }
    if (state->status != 1 || lineFailed()) {
        *error = QStringLiteral("the search for gateways did not run to its end");
        return false;
    }
    return true;
}

bool LineSession::refresh(const QList<GuiGateway*>& gateways, QStringList* failed)
{
    struct State
    {
        int pending = 0;
        QStringList failed;
    };
    // Completions only count down while waitUntil runs its loop, after all requests are made. With
    // three gateways and one failure, pending goes from 3 to 0 and one id is listed. An empty list
    // returns at once.
    auto state = std::make_shared<State>();
    state->pending = gateways.size();
    int n = 0;
    for (GuiGateway* gateway : gateways) {
        m_progress(QStringLiteral("reading gateway %1 (%2 of %3)").arg(gateway->id()).arg(++n).arg(gateways.size()));
        const QString id = gateway->id();
        GuiMbus* bus = m_bus;
        gateway->refreshWithCallback([bus, state, id](bool ok) {
            runOnBusThread(bus, [state, id, ok] {
                if (!ok)
                    state->failed << id;
                --state->pending;
            });
        });
    }
    waitUntil([state] { return state->pending <= 0; });
    *failed = state->failed;
    // A line error gives false even when no gateway is listed as failed.
    return state->failed.isEmpty() && !lineFailed();
}

bool LineSession::reopen(QString* error)
{
    // The flags go first; otherwise lineFailed() would keep reporting the old error after a
    // successful open.
    m_bus->setMbuserror(false);
    m_bus->setMbusMessageError(false);
    return open(error);
}

std::vector<MeterReading> LineSession::readMeters(const QList<GuiMeter*>& meters)
{
    // Entries keep the order of meters; one whose entity is not an MbusMeter keeps its default
    // reading.
    std::vector<MeterReading> readings(size_t(meters.size()));
    for (int i = 0; i < meters.size(); ++i) {
        auto* command = dynamic_cast<MbusMeter*>(meters.at(i)->entity());
        if (!command)
            continue;
        // The first member is the done flag, and starts out false.
        auto reading = std::make_shared<std::pair<bool, MeterReading>>();
        GuiMbus* bus = m_bus;
        command->readMeter([bus, reading](MbusResult<MbusMeterData> result) {
            const MeterReading done{result.status, result.value.undecrypted};
            runOnBusThread(bus, [reading, done] { *reading = {true, done}; });
        });
        // Meters are read one at a time, so a line that failed can be reopened before the next
        // request. If that fails, the error is only reported as progress and the loop goes on.
        waitUntil([reading] { return reading->first; });
        readings[size_t(i)] = reading->second;
        m_progress(QStringLiteral("meter %1 read (%2 of %3)").arg(meters.at(i)->id()).arg(i + 1).arg(meters.size()));
        QString error;
        if (lineFailed() && !reopen(&error))
            m_progress(error);
    }
    return readings;
}

namespace {
// Runs one step of automatic whitelisting on bus and waits for its signal; the run reports a
// failure only as a message for the user.
template <typename Signal>
QVariantMap autoconfigStep(GuiMbus* bus, Signal signal, const std::function<void()>& start,
                           const std::function<void(const std::function<bool()>&)>& wait, QString* failure)
{
    // The sink may be called from another thread than the one waiting here, hence the lock.
    auto toastMutex = std::make_shared<std::mutex>();
    auto toast = std::make_shared<QString>();
    BackendHooks::setToastSink([toastMutex, toast](const QString& text) {
        std::lock_guard<std::mutex> lock(*toastMutex);
        *toast = text;
    });
    auto reported = std::make_shared<QVariantMap>();
    // Its destruction on return ends the connection. It is connected before start() so that an
    // early signal is not missed.
    QObject receiver;
    QObject::connect(bus, signal, &receiver, [reported](const QVariantMap& value) { *reported = value; });
    start();
    wait([bus] { return !bus->autoWhitelistRunning(); });
    BackendHooks::setToastSink(nullptr);
    // An empty map means no result arrived. The toast's text is not passed on; whether there was
    // one picks the message.
    if (reported->isEmpty()) {
        std::lock_guard<std::mutex> lock(*toastMutex);
        *failure = toast->isEmpty() ? QStringLiteral("the automatic whitelisting ended without a result")
                                    : QStringLiteral("a gateway did not answer during the automatic whitelisting");
    }
    return *reported;
}
}

QVariantMap LineSession::planAutoconfig(const QVariantMap& options, QString* failure)
{
    m_progress(QStringLiteral("automatic whitelisting: reading %1 gateways, then planning").arg(m_bus->gateways().size()));
    QVariantMap plan = autoconfigStep(m_bus, &GuiMbus::autoConfigPlanned, [this, options] { m_bus->planAutoConfig(options); },
                                      waitUntil, failure);
    // A plan made from incomplete readings is dropped; an empty plan keeps the failure already
    // set.
    if (!plan.isEmpty() && lineFailed()) {
        *failure = QStringLiteral("the line reported an error while the gateways were read");
        return {};
    }
    return plan;
}

QVariantMap LineSession::applyAutoconfig(QString* failure)
{
    QObject receiver;
    // done counts from zero: done 2, total 5 and 40 seconds give "3 of 5, about 40 s left". A
    // negative time leaves that part out.
    QObject::connect(m_bus, &GuiMbus::autoConfigProgress, &receiver, [this](int done, int total, int secondsLeft, QString meter) {
        if (meter.isEmpty())
            return;
        m_progress(QStringLiteral("meter %1 (%2 of %3%4)")
                       .arg(meter)
                       .arg(done + 1)
                       .arg(total)
                       .arg(secondsLeft >= 0 ? QStringLiteral(", about %1 s left").arg(secondsLeft) : QString()));
    });
    return autoconfigStep(m_bus, &GuiMbus::autoConfigApplied, [this] { m_bus->applyAutoConfigPlan({}); }, waitUntil,
                          failure);
}

} // namespace cli
