// How long the GUI thread is kept from the user at building scale, with the real main window,
// the real view-models and the real log (file, standard error and the window's log model).
// Each figure is the median of several runs of:
//   - 2000 log lines from the GUI thread, one per event-loop turn and 20 per turn, with the log
//     panel hidden (as it starts) and shown;
//   - a 20 x 300 project: open it, show its channel (6000 tree rows), save it, back to the
//     channels, and New Project (nothing to save, so it is discarded at once);
//   - opening a 2000-gateway x 10-meter project, and 1000- and 10000-meter ones (20 gateways);
//   - the rescan button on a simulated line of 20 gateways with 300 meters each in their radio
//     scan lists (unpaced): the secondary search, then every gateway's lists read into the shown
//     tree, until the bus has been idle for a second;
// and once: resident memory of the empty program and with the 20 x 300 project open.
//
// For each action: the GUI thread's time (its CPU time from the action until things have settled,
// drawing included) and the longest stall, the longest the event loop could not answer input or
// draw: a frozen window to the user. The first row is the floor: the same wait with nothing done.
//
//   bench_responsiveness [runs] [log|project|large|scan|memory ...]    default 5 runs, all
//
// Without a display the window uses the offscreen platform with the software renderer. Run with
// standard error sent elsewhere (2>/dev/null) so the log's own writes stay out of the figures'
// lines; they are still paid.
#include "ProjectFixture.h"
#include "UiTestSupport.h"

#include "app/BackendService.h"
#include "app/LogSink.h"
#include "app/TaveloApplicationSettings.h"
#include "sim/SimLine.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"

#include <QQmlContext>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

struct Cost {
    double cpuMs = 0;
    double longestMs = 0;
    double longestCpuMs = 0;
    // The event that took longest to handle, and how long.
    QString longestEvent;
    double longestEventMs = 0;
};

// Times every event the GUI thread handles from its event loop, so that a stall can be named.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        QElapsedTimer clock;
        clock.start();
        QString what = QStringLiteral("%1 to %2").arg(int(event->type())).arg(QLatin1String(receiver->metaObject()->className()));
        if (receiver->parent())
            what += QStringLiteral(" of %1").arg(QLatin1String(receiver->parent()->metaObject()->className()));
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        const double ms = clock.nsecsElapsed() / 1e6;
        if (ms > longestMs) {
            longestMs = ms;
            longest = what;
        }
        return handled;
    }

    void resetLongest()
    {
        longestMs = 0;
        longest.clear();
    }

    double longestMs = 0;
    QString longest;

private:
    int m_depth = 0;
};

TimedApplication* timedApp() { return static_cast<TimedApplication*>(qApp); }

// Watches the GUI thread's event loop with a 4 ms heartbeat timer: the longest gap between two
// beats is the longest time the loop could not answer input or draw. On a machine busy with other
// work that gap also holds time the thread waited for a core; the most CPU time the thread used
// between two beats does not.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        m_beat.setTimerType(Qt::PreciseTimer);
        m_beat.setInterval(4);
        connect(&m_beat, &QTimer::timeout, this, [this] { beat(); });
    }

    void start()
    {
        m_cost = Cost();
        m_cpuAtStart = threadCpuMs();
        m_clock.start();
        m_lastBeat = 0;
        m_cpuAtLastBeat = m_cpuAtStart;
        timedApp()->resetLongest();
        m_beat.start();
    }

    Cost stop()
    {
        beat();
        m_beat.stop();
        m_cost.cpuMs = threadCpuMs() - m_cpuAtStart;
        m_cost.longestEvent = timedApp()->longest;
        m_cost.longestEventMs = timedApp()->longestMs;
        return m_cost;
    }

private:
    void beat()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const double cpu = threadCpuMs();
        m_cost.longestMs = std::max(m_cost.longestMs, (now - m_lastBeat) / 1e6);
        m_cost.longestCpuMs = std::max(m_cost.longestCpuMs, cpu - m_cpuAtLastBeat);
        m_lastBeat = now;
        m_cpuAtLastBeat = cpu;
    }

    QTimer m_beat;
    QElapsedTimer m_clock;
    qint64 m_lastBeat = 0;
    double m_cpuAtStart = 0;
    double m_cpuAtLastBeat = 0;
    Cost m_cost;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

class Bench
{
public:
    explicit Bench(UiSession& ui)
        : m_ui(ui)
    {
    }

    // Starts `action` from the event loop, then runs the loop until `done` holds and nothing
    // has happened for settleMs more (timers such as the filter's 300 ms debounce included).
    Cost measure(const std::function<void()>& action, const std::function<bool()>& done, int settleMs = 1500)
    {
        QEventLoop loop;
        QElapsedTimer sinceDone;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!sinceDone.isValid() && done())
                sinceDone.start();
            if (sinceDone.isValid() && sinceDone.elapsed() >= settleMs)
                loop.quit();
        });
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, [&] {
            std::fprintf(stderr, "gave up waiting after 10 minutes\n");
            loop.quit();
        });
        m_meter.start();
        QTimer::singleShot(0, &loop, action);
        poll.start();
        timeout.start(600000);
        loop.exec();
        return m_meter.stop();
    }

    QVariant js(const QString& expression) { return m_ui.evaluate(expression); }

    void record(const QString& name, const Cost& cost)
    {
        for (Row& row : m_rows) {
            if (row.name == name) {
                row.costs.push_back(cost);
                return;
            }
        }
        m_rows.push_back({name, {cost}});
    }

    void print(int runs) const
    {
        std::printf("\nmedian of %d runs                          GUI-thread time   longest stall (its CPU time)\n", runs);
        for (const Row& row : m_rows) {
            std::vector<double> cpu, longest, longestCpu;
            for (const Cost& cost : row.costs) {
                cpu.push_back(cost.cpuMs);
                longest.push_back(cost.longestMs);
                longestCpu.push_back(cost.longestCpuMs);
            }
            std::printf("%-42s %12.0f ms %9.0f ms (%4.0f ms)\n", qPrintable(row.name), median(cpu), median(longest),
                        median(longestCpu));
        }
        std::printf("\nlongest single event of any run (event type to receiver class):\n");
        for (const Row& row : m_rows) {
            const Cost* worst = &row.costs.front();
            for (const Cost& cost : row.costs) {
                if (cost.longestEventMs > worst->longestEventMs)
                    worst = &cost;
            }
            std::printf("%-42s %8.0f ms  %s\n", qPrintable(row.name), worst->longestEventMs, qPrintable(worst->longestEvent));
        }
    }

    double medianTime(const QString& name) const
    {
        for (const Row& row : m_rows) {
            if (row.name == name) {
                std::vector<double> cpu;
                for (const Cost& cost : row.costs)
                    cpu.push_back(cost.cpuMs);
                return median(cpu);
            }
        }
        return 0;
    }

private:
    struct Row {
        QString name;
        std::vector<Cost> costs;
    };
    UiSession& m_ui;
    StallMeter m_meter;
    std::vector<Row> m_rows;
};

QAbstractItemModel* g_logModel = nullptr;
int logModelRows() { return g_logModel->rowCount(); }
QString logModelLine(int row) { return g_logModel->index(row, 0).data().toString(); }

// 2000 lines through the process's log, `perTurn` of them in each turn of the event loop.
void logLines(Bench& bench, bool panelShown, int perTurn)
{
    static int series = 0;
    const QString tag = QStringLiteral("bench line %1.").arg(++series);
    bench.js(QStringLiteral("logPanel.visible = %1").arg(panelShown ? "true" : "false"));
    QCoreApplication::processEvents();
    const int total = 2000;
    int sent = 0;
    std::function<void()> sendSome;
    sendSome = [&] {
        for (int i = 0; i < perTurn && sent < total; ++i, ++sent)
            qDebug().noquote() << tag + QString::number(sent);
        if (sent < total)
            QTimer::singleShot(0, sendSome);
    };
    const QString last = tag + QString::number(total - 1);
    const Cost cost = bench.measure(sendSome, [&] {
        const int rows = logModelRows();
        return rows > 0 && logModelLine(rows - 1).endsWith(last);
    }, 300);
    bench.record(QStringLiteral("2000 log lines, %1 per turn, panel %2").arg(perTurn).arg(panelShown ? "shown" : "hidden"),
                 cost);
    bench.js(QStringLiteral("logPanel.visible = false"));
}

QString writeProject(const QString& folder, int meters, int gateways)
{
    const QString path = QStringLiteral("%1/bench-%2x%3.tavelo").arg(folder).arg(gateways).arg(meters / gateways);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(QJsonDocument(makeSetupFixture(meters, gateways)).toJson(QJsonDocument::Compact));
    return path;
}

QString quoted(const QString& path)
{
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

bool projectHolds(Bench& bench, int meters)
{
    return bench.js(QStringLiteral("setup.projectsCount()")).toInt() == 1
        && bench.js(QStringLiteral("(function() { var m = setup.getProjectsModel();"
                                   " return Tools.getBindingData(m, m.index(0, 0)).countMeters() })()"))
               .toInt()
        == meters;
}

Cost openProject(Bench& bench, const QString& path, int meters)
{
    return bench.measure([&] { bench.js(QStringLiteral("openProjectFile(%1)").arg(quoted(path))); },
                         [&] { return projectHolds(bench, meters); });
}

Cost discardProject(Bench& bench)
{
    return bench.measure([&] { bench.js(QStringLiteral("newProject()")); },
                         [&] { return bench.js(QStringLiteral("setup.projectsCount()")).toInt() == 0; });
}

Cost showChannel(Bench& bench)
{
    return bench.measure(
        [&] {
            bench.js(QStringLiteral("(function() { var m = setup.getProjectsModel();"
                                    " openChannel(Tools.getBindingData(m, m.index(0, 0)));"
                                    " pages.push(configurationPage, { mbus: window.mbus }) })()"));
        },
        [&] { return bench.js(QStringLiteral("pages.currentItem.pageName === 'configuration'")).toBool(); });
}

void projectActions(Bench& bench, const QString& path)
{
    const int meters = 6000;
    bench.record(QStringLiteral("open a 20 x 300 project"), openProject(bench, path, meters));
    bench.record(QStringLiteral("show its channel (6000 tree rows)"), showChannel(bench));
    bench.record(QStringLiteral("save it"), bench.measure([&] { bench.js(QStringLiteral("quickSave(null)")); },
                                                           [&] { return !bench.js(QStringLiteral("setup.modified")).toBool(); }));
    bench.record(QStringLiteral("back to the channels"),
                 bench.measure([&] { bench.js(QStringLiteral("reset()")); },
                               [&] { return bench.js(QStringLiteral("pages.depth === 1")).toBool(); }));
    bench.record(QStringLiteral("New Project, discarding it"), discardProject(bench));
}

void openAndDiscard(Bench& bench, const QString& name, const QString& path, int meters)
{
    bench.record(name, openProject(bench, path, meters));
    discardProject(bench);
}

// The search and list reads of a simulated 20 x 300 line into a shown, empty channel.
void scanLine(Bench& bench, UiSession& ui, int runs)
{
    sim::SimLine line;
    for (int g = 0; g < 20; ++g) {
        sim::SimGateway gateway;
        gateway.address = sim::simGatewayAddress(31400001 + g);
        gateway.firmware = "1.10.1";
        for (int m = 0; m < 300; ++m) {
            sim::SimScanEntry entry;
            entry.address = sim::simAddress(60000000 + g * 1000 + m, "ABC", 1, 0x07);
            entry.rssi = std::int8_t(-50 - m % 40);
            gateway.radioScanList.push_back(entry);
        }
        line.addGateway(gateway);
    }
    const std::string port = line.start();
    if (port.empty()) {
        std::fprintf(stderr, "simulated line did not start: %s\n", line.lastError().c_str());
        return;
    }
    TaveloApplicationSettings* settings = BackendService::instance()->applicationSettings();
    settings->setReadTimeout(300);
    settings->setWriteTimeout(300);
    for (int run = 0; run < runs; ++run) {
        auto bus = std::make_unique<GuiMbus>();
        bus->setPort(QString::fromStdString(port));
        bus->setBaud(9600);
        ui.engine()->rootContext()->setContextProperty(QStringLiteral("benchBus"), bus.get());
        bench.js(QStringLiteral("openChannel({ name: 'Bench line', mbus: benchBus }); mbus.connect();"
                                " pages.push(configurationPage, { mbus: window.mbus })"));
        ui.settle(500);
        QElapsedTimer idle;
        const auto quiet = [&] {
            int meters = 0;
            for (GuiGateway* gateway : bus->gateways())
                meters += gateway->metersCount();
            if (!bus->idle() || meters < 6000) {
                idle.invalidate();
                return false;
            }
            if (!idle.isValid())
                idle.start();
            return idle.elapsed() > 1000;
        };
        bench.record(QStringLiteral("search and list reads of 20 x 300 (shown)"),
                     bench.measure([&] { bench.js(QStringLiteral("mbus.rescan()")); }, quiet, 300));
        bench.js(QStringLiteral("reset()"));
        ui.settle(300);
        ui.engine()->rootContext()->setContextProperty(QStringLiteral("benchBus"), nullptr);
        bus.reset();
    }
    line.stop();
}

}

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1)
        runs = 5;
    QStringList parts;
    for (int i = 2; i < argc; ++i)
        parts << QString::fromLocal8Bit(argv[i]);
    const auto wanted = [&parts](const char* part) { return parts.isEmpty() || parts.contains(QLatin1String(part)); };

    UiSession::initProcess();
    // As the program does: every line also goes to the log file.
    LogSink::instance().open();
    UiSession ui;
    if (!ui.window()) {
        std::fprintf(stderr, "main window did not load\n");
        return 1;
    }
    ui.settle(500);
    g_logModel = qobject_cast<QAbstractItemModel*>(ui.evaluate(QStringLiteral("logModel")).value<QObject*>());
    const double emptyMb = residentMb();
    Bench bench(ui);
    const QString folder = UiSession::home();

    for (int run = 0; run < runs; ++run)
        bench.record(QStringLiteral("nothing done (1.5 s of waiting)"), bench.measure([] {}, [] { return true; }));
    if (wanted("log")) {
        for (int run = 0; run < runs; ++run) {
            for (bool shown : {false, true}) {
                logLines(bench, shown, 1);
                logLines(bench, shown, 20);
            }
        }
    }
    if (wanted("project") || wanted("memory")) {
        const QString path = writeProject(folder, 6000, 20);
        if (wanted("memory")) {
            openProject(bench, path, 6000);
            const double openMb = residentMb();
            showChannel(bench);
            const double shownMb = residentMb();
            bench.js(QStringLiteral("reset()"));
            discardProject(bench);
            std::printf("resident memory: empty program %.0f MB; 20 x 300 project open %.0f MB (+%.0f MB), its channel"
                        " shown %.0f MB (+%.0f MB); after discarding it %.0f MB\n",
                        emptyMb, openMb, openMb - emptyMb, shownMb, shownMb - emptyMb, residentMb());
        }
        if (wanted("project")) {
            for (int run = 0; run < runs; ++run)
                projectActions(bench, path);
        }
    }
    if (wanted("large")) {
        const QString wide = writeProject(folder, 20000, 2000);
        const QString small = writeProject(folder, 1000, 20);
        const QString big = writeProject(folder, 10000, 20);
        for (int run = 0; run < runs; ++run) {
            openAndDiscard(bench, QStringLiteral("open a 2000 x 10 project"), wide, 20000);
            openAndDiscard(bench, QStringLiteral("open a 1000-meter project (20 gateways)"), small, 1000);
            openAndDiscard(bench, QStringLiteral("open a 10000-meter project (20 gateways)"), big, 10000);
        }
    }
    if (wanted("scan"))
        scanLine(bench, ui, runs);
    bench.print(runs);
    if (wanted("large")) {
        const double small = bench.medianTime(QStringLiteral("open a 1000-meter project (20 gateways)"));
        const double big = bench.medianTime(QStringLiteral("open a 10000-meter project (20 gateways)"));
        std::printf("10000 / 1000 meters: %.1f times the GUI-thread time\n", small > 0 ? big / small : 0.0);
    }
    for (const QString& warning : UiSession::takeWarnings())
        std::fprintf(stderr, "warning: %s\n", qPrintable(warning));
    return 0;
}
