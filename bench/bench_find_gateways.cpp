// Find Gateways at the speed of the line, on the built-in building (three gateways, 45 meters)
// served on a paced simulated line, with the default settings (read timeout 700 ms) and the
// gateway mask FFFFFFFF5845FF36:
//   search   our secondary search against libmbus's mbus-serial-scan-secondary at 9600 baud, and
//            against the physical bound (WireBound.h) at 2400 and 9600 baud
//   primary  the primary scan of addresses 0 to 250 against its bound at 2400 and 9600 baud
//   find     Find Gateways as the configuration page runs it (the search, and every gateway's
//            state and lists, read as soon as it is found) at 2400 baud: in all, until the first
//            gateway stands with its meters, and how far the progress bar's time left is off the
//            real time left after the first quarter; on a new channel and on one that knows its
//            gateways (an opened project)
//   margin   (only when asked for) how long the simulated line's converter, the pseudo-terminal,
//            takes to hand an answer's first byte on: the margin of a probe's wait
// libmbus's tool is run as it is installed: found on PATH, or named by TAVELO_LIBMBUS_SCAN; when
// there is none, its column is skipped with a note.
//
//   bench_find_gateways [-n RUNS] [search] [primary] [find] [margin]
//                                      (default: 3 runs of search, primary and find)
//
// Each figure is printed as min / median / max over the runs.
#include "app/TaveloApplicationSettings.h"
#include "mbus/Mbus.h"
#include "mbuslink/mbus.h"
#include "sim/SimLine.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiProgress.h"
#include "WireBound.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <vector>

using namespace sim;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kMask = "FFFFFFFF5845FF36";
constexpr int kReadTimeoutMs = 700;

void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// min / median / max of one figure over the runs.
struct Figure
{
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median() const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    std::string text(const char* format = "%.1f") const
    {
        if (values.empty())
            return "-";
        char buf[96];
        const std::string f = std::string(format) + " / " + format + " / " + format;
        std::snprintf(buf, sizeof buf, f.c_str(), *std::min_element(values.begin(), values.end()), median(),
                      *std::max_element(values.begin(), values.end()));
        return buf;
    }
};

struct Timed
{
    double seconds = 0;
    bench::Wire wire;
    bool ok = false;
};

// The busy report marks the moment the worker takes the request up.
struct BusyClock
{
    std::promise<Clock::time_point> started;
    std::atomic<bool> armed{true};
    void report(MbusStatus status)
    {
        if (status == MbusStatusBusy && armed.exchange(false))
            started.set_value(Clock::now());
    }
};

class Line
{
public:
    explicit Line(int baud)
        : baud(baud)
    {
        std::string error;
        if (!sim.loadDefaultScenario(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        sim.setPacing(true);
        sim.setBaudRate(baud);
        port = sim.start();
        if (port.empty()) {
            std::fprintf(stderr, "simulator: %s\n", sim.lastError().c_str());
            std::exit(1);
        }
    }
    SimLine sim;
    std::string port;
    int baud;
};

// Runs the engine's own search or primary scan; the clock runs from the busy report to done.
template <typename Start>
Timed engineRun(Line& line, TaveloApplicationSettings& settings, Start start)
{
    Mbus mbus(&settings);
    BusyClock busy;
    mbus.setStatusCallback([&busy](MbusStatus s) { busy.report(s); });
    mbus.setDevice(line.port);
    mbus.setBaudrate(uint16_t(line.baud));
    Timed t;
    if (!mbus.start())
        return t;
    line.sim.clearJournal();
    std::promise<Clock::time_point> done;
    start(mbus, t, done);
    const Clock::time_point end = done.get_future().get();
    t.seconds = std::chrono::duration<double>(end - busy.started.get_future().get()).count();
    t.wire = bench::analyse(line.sim.journal());
    mbus.stop();
    return t;
}

Timed search(Line& line, TaveloApplicationSettings& settings)
{
    return engineRun(line, settings, [](Mbus& mbus, Timed& t, std::promise<Clock::time_point>& done) {
        auto found = std::make_shared<std::atomic<int>>(0);
        mbus.scanSecondaryAddresses([found](_mbus_handle*, _mbus_frame*) { ++*found; },
                                    [&t, &done, found](MbusResult<void*> r) {
                                        t.ok = r.status == 1 && *found == 3;
                                        done.set_value(Clock::now());
                                    });
    });
}

Timed primary(Line& line, TaveloApplicationSettings& settings)
{
    return engineRun(line, settings, [](Mbus& mbus, Timed& t, std::promise<Clock::time_point>& done) {
        mbus.scanPrimaryAddresses([&t, &done](MbusResult<std::vector<unsigned char>> r) {
            t.ok = r.status == 1 && r.value == std::vector<unsigned char>{1, 2, 3};
            done.set_value(Clock::now());
        });
    });
}

QString libmbusScanTool()
{
    const QString named = qEnvironmentVariable("TAVELO_LIBMBUS_SCAN");
    if (!named.isEmpty())
        return named;
    return QStandardPaths::findExecutable(QStringLiteral("mbus-serial-scan-secondary"));
}

// libmbus's tool as a black box on the same line: the process's whole run.
Timed libmbus(Line& line, const QString& tool)
{
    Timed t;
    line.sim.clearJournal();
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(tool, {QStringLiteral("-b"), QString::number(line.baud), QString::fromStdString(line.port),
                         QString::fromLatin1(kMask)});
    t.ok = process.waitForFinished(600000) && process.exitCode() == 0;
    t.seconds = clock.nsecsElapsed() / 1e9;
    t.wire = bench::analyse(line.sim.journal());
    return t;
}

// How long after the simulator's slave begins to answer its first byte reaches us: the answer
// delay (5 ms) and the first character's own time are taken off, what is left is what the
// converter (here the pseudo-terminal and the simulator's thread) adds.
std::vector<double> handOnDelays(Line& line, int count)
{
    std::vector<double> delays;
    mbus_handle* link = mbus_context_serial(line.port.c_str());
    if (!link || mbus_serial_connect_with_timeout(link, line.baud, -1, kReadTimeoutMs, 0, 300, 0) != 0) {
        mbus_context_free(link);
        return delays;
    }
    const std::string gateway = "3140010158450136";
    const double charUs = 11e6 / line.baud;
    for (int i = 0; i < count; ++i) {
        mbus_frame frame;
        std::memset(&frame, 0, sizeof frame);
        if (mbus_frame_select_secondary_pack(&frame, gateway.c_str()) != 0 || mbus_send_frame(link, &frame) != 0)
            break;
        long long delay = -1;
        if (mbus_recv_answer(link, &frame, 1000LL * kReadTimeoutMs, &delay) == MBUS_RECV_RESULT_OK)
            delays.push_back((delay - bench::AnswerDelayMs * 1000 - charUs) / 1000.0);
        mbus_purge_frames(link);
    }
    mbus_context_free(link);
    std::sort(delays.begin(), delays.end());
    return delays;
}

struct Find
{
    double total = 0;
    double firstGateway = 0;
    double estimateMin = 0; // estimate / real time left after the first quarter
    double estimateMax = 0;
    double largestJump = 1; // of the time left between two reports after the first quarter, counting time gone by
    bench::Wire wire;
    bool ok = false;
};

// The meters a gateway's tree shows once both its lists are read.
size_t expectedMeters(const SimGateway& g)
{
    std::set<SimAddress> meters;
    for (const SimScanEntry& e : g.radioScanList)
        meters.insert(e.address);
    for (const SimWhitelistEntry& e : g.whitelist)
        meters.insert(e.address);
    return meters.size();
}

Find findGateways(Line& line, bool knowsGateways)
{
    Find f;
    GuiMbus bus;
    bus.setPort(QString::fromStdString(line.port));
    bus.setBaud(line.baud);
    if (bus.connect() != 0)
        return f;
    std::vector<std::pair<SimAddress, size_t>> expected;
    for (const SimGateway& g : line.sim.gateways()) {
        expected.emplace_back(g.address, expectedMeters(g));
        if (knowsGateways)
            bus.findOrCreateGateway(g.address);
    }
    // Let the worker reach its idle poll, as it has when the user presses the button.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 700)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    line.sim.clearJournal();

    QElapsedTimer clock;
    std::vector<std::pair<double, double>> samples; // (at, time left shown)
    QObject::connect(bus.progress(), &GuiProgress::updated, [&]() {
        if (bus.progress()->active() && bus.progress()->remainingSeconds() >= 0)
            samples.emplace_back(clock.nsecsElapsed() / 1e9, bus.progress()->remainingSeconds());
    });
    std::set<SimAddress> complete;
    auto check = [&]() {
        for (const auto& [address, meters] : expected) {
            if (complete.count(address))
                continue;
            for (GuiGateway* g : bus.gateways()) {
                if (g->secondaryAddress() == address && !g->firmwareVersion().isEmpty()
                    && size_t(g->metersCount()) == meters && g->available()) {
                    complete.insert(address);
                    const double at = clock.nsecsElapsed() / 1e9;
                    if (complete.size() == 1)
                        f.firstGateway = at;
                }
            }
        }
    };
    QObject::connect(&bus, &GuiMbus::gatewaysChanged, check);
    // It has ended when the bus has gone idle and stayed idle: nothing more was queued.
    double idleSince = -1;
    QObject::connect(&bus, &GuiMbus::idleChanged, [&]() { idleSince = bus.idle() ? clock.nsecsElapsed() / 1e9 : -1; });
    clock.start();
    bus.rescan();
    while (clock.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        check();
        if (complete.size() == expected.size() && idleSince >= 0 && clock.nsecsElapsed() / 1e9 - idleSince > 1.5)
            break;
    }
    f.total = idleSince;
    f.ok = complete.size() == expected.size() && idleSince > 0;
    f.wire = bench::analyse(line.sim.journal());
    // A reading says as much as the whole seconds the bar shows.
    f.estimateMin = 1e9;
    for (const auto& [at, left] : samples) {
        const double real = f.total - at;
        if (at < f.total / 4 || real < 1)
            continue;
        const double ratio = std::max(left, 1.0) / real;
        f.estimateMin = std::min(f.estimateMin, ratio);
        f.estimateMax = std::max(f.estimateMax, ratio);
    }
    for (size_t i = 1; i < samples.size(); ++i) {
        const auto& [before, leftBefore] = samples[i - 1];
        const auto& [at, left] = samples[i];
        if (at < f.total / 4)
            continue;
        // The bar shows whole seconds: one second either way is rounding, not a jump.
        const double expected = std::max(leftBefore - (at - before), 0.0);
        const double up = (left - 1) / (expected + 1);
        const double down = (expected - 1) / (left + 1);
        f.largestJump = std::max(f.largestJump, std::max(up, down));
    }
    bus.disconnect();
    return f;
}

void printEngineRuns(const char* what, int baud, const std::vector<Timed>& runs)
{
    Figure seconds, bound, ratio, frames;
    int ok = 0;
    for (const Timed& t : runs) {
        const double b = bench::boundSeconds(t.wire, baud, 1);
        seconds.add(t.seconds);
        bound.add(b);
        ratio.add(t.seconds / b);
        frames.add(t.wire.masterFrames);
        ok += t.ok;
    }
    std::printf("%-22s %5d  %-22s %-22s %-20s %-14s %d/%zu\n", what, baud, seconds.text().c_str(),
                bound.text().c_str(), ratio.text("%.3f").c_str(), frames.text("%.0f").c_str(), ok, runs.size());
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietHandler);
    QCoreApplication app(argc, argv);
    int runs = 3;
    std::set<std::string> parts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            parts.insert(argv[i]);
    }
    if (parts.empty())
        parts = {"search", "primary", "find"};
    if (parts.count("margin")) {
        for (int baud : {2400, 9600}) {
            Line line(baud);
            const std::vector<double> d = handOnDelays(line, 1000);
            if (d.empty())
                continue;
            auto at = [&d](double q) { return d[std::min(d.size() - 1, size_t(q * double(d.size())))]; };
            std::printf("converter hand-on delay at %d baud, %zu answers: median %.2f ms, 99 %% %.2f ms, 99.9 %% %.2f "
                        "ms, max %.2f ms\n",
                        baud, d.size(), at(0.5), at(0.99), at(0.999), d.back());
        }
    }
    TaveloApplicationSettings settings;
    settings.setReadTimeout(kReadTimeoutMs);
    BackendHooks::setApplicationSettingsProvider([&settings]() { return &settings; });
    std::printf("built-in building, mask %s, read timeout %d ms, %d runs; min / median / max\n", kMask,
                kReadTimeoutMs, runs);

    if (parts.count("search") || parts.count("primary")) {
        std::printf("\n%-22s %5s  %-22s %-22s %-20s %-14s %s\n", "run", "baud", "measured s", "bound s",
                    "measured / bound", "master frames", "ok");
        for (const char* what : {"search", "primary"}) {
            if (!parts.count(what))
                continue;
            for (int baud : {2400, 9600}) {
                Line line(baud);
                std::vector<Timed> ours;
                for (int r = 0; r < runs; ++r)
                    ours.push_back(std::strcmp(what, "search") == 0 ? search(line, settings) : primary(line, settings));
                printEngineRuns(std::strcmp(what, "search") == 0 ? "search, ours" : "primary scan 0-250", baud, ours);
                if (std::strcmp(what, "search") != 0 || baud != 9600)
                    continue;
                const QString tool = libmbusScanTool();
                if (tool.isEmpty()) {
                    std::printf("%-22s %5d  skipped: mbus-serial-scan-secondary is not installed (not on PATH, "
                                "TAVELO_LIBMBUS_SCAN unset)\n",
                                "search, libmbus", baud);
                    continue;
                }
                std::vector<Timed> theirs;
                for (int r = 0; r < runs; ++r)
                    theirs.push_back(libmbus(line, tool));
                printEngineRuns("search, libmbus", baud, theirs);
                Figure share;
                for (int r = 0; r < runs; ++r)
                    share.add(ours[size_t(r)].seconds / theirs[size_t(r)].seconds);
                std::printf("%-22s %5d  ours / libmbus %s\n", "search, ours/libmbus", baud, share.text("%.3f").c_str());
            }
        }
        std::printf("bound: wire bytes x 11 / baud + answered frames x %d ms + unanswered probes x answer window "
                    "(330 bit times + 50 ms)\n",
                    bench::AnswerDelayMs);
    }

    if (parts.count("find")) {
        std::printf("\n%-30s %5s  %-22s %-22s %-22s %-36s %-20s %-14s %s\n", "Find Gateways", "baud", "in all s",
                    "bound s", "first gateway s", "time left estimate/real", "largest jump", "master frames", "ok");
        for (bool knows : {false, true}) {
            Line line(2400);
            Figure total, first, low, high, jump, frames, bound;
            int ok = 0;
            for (int r = 0; r < runs; ++r) {
                const Find f = findGateways(line, knows);
                total.add(f.total);
                // The search is one request, each gateway's state, radio scan list and whitelist read one more.
                bound.add(bench::boundSeconds(f.wire, 2400, 1 + 3 * int(line.sim.gateways().size())));
                first.add(f.firstGateway);
                low.add(f.estimateMin);
                high.add(f.estimateMax);
                jump.add(f.largestJump);
                frames.add(f.wire.masterFrames);
                ok += f.ok;
            }
            std::printf("%-30s %5d  %-22s %-22s %-22s min %s, max %s  %-20s %-14s %d/%d\n",
                        knows ? "channel knowing its gateways" : "new channel", 2400, total.text().c_str(),
                        bound.text().c_str(), first.text().c_str(), low.text("%.2f").c_str(),
                        high.text("%.2f").c_str(), jump.text("%.2f").c_str(), frames.text("%.0f").c_str(), ok, runs);
        }
        std::printf("time left: the whole seconds the bar shows (at least 1) / the real time left, for every "
                    "report after the first quarter that leaves at least a second; largest jump: between two "
                    "reports after the first quarter, the time left shown against the one before less the time "
                    "gone by, either way, one second of rounding given (target at most 1.5)\n");
    }
    BackendHooks::setApplicationSettingsProvider(nullptr);
    return 0;
}
