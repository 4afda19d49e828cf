// How good the time-left estimate of the progress bar is: a gateway search and a refresh of
// the built-in building's three gateways on a paced simulated line. Every progress report is
// sampled as (elapsed, estimated time left); once the operation has ended its real time left is
// known, and the ratio estimate / real is printed for the reports after the first quarter of
// the run (min, max), beside the same for a plain extrapolation of the covered address share
// (search only). Arguments: baud rate (default 2400) and read timeout in ms (default 700).
#include "app/TaveloApplicationSettings.h"
#include "mbus/Mbus.h"
#include "sim/SimLine.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiProgress.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

using namespace sim;

namespace {

void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

struct Sample
{
    double at;        // seconds since the operation began
    double estimate;  // seconds left as reported, < 0 unknown
    double extrapolated = -1;
};

struct Ratios
{
    double min = 1e9;
    double max = 0;
    int count = 0;
    void add(double r)
    {
        min = std::min(min, r);
        max = std::max(max, r);
        ++count;
    }
};

// Ratios of the samples after the first quarter of a run that ended at end seconds. The last
// report (nothing left) has no ratio.
Ratios ratios(const std::vector<Sample>& samples, double end, bool extrapolated)
{
    Ratios r;
    for (const Sample& s : samples) {
        const double real = end - s.at;
        const double estimate = extrapolated ? s.extrapolated : s.estimate;
        if (s.at < end / 4 || real <= 0.05 || estimate < 0)
            continue;
        r.add(estimate / real);
    }
    return r;
}

void print(const char* what, const Ratios& r, double seconds, int units, const char* unit)
{
    if (r.count == 0) {
        std::printf("%-34s %7.1f s %4d %-10s no samples after the first quarter\n", what, seconds, units, unit);
        return;
    }
    std::printf("%-34s %7.1f s %4d %-10s estimate/real after 1/4: min %.2f max %.2f (%d samples)%s\n", what,
                seconds, units, unit, r.min, r.max, r.count, r.min >= 0.5 && r.max <= 2.0 ? "" : "  OUTSIDE 2x");
}

void search(const std::string& port, int baud, TaveloApplicationSettings* settings)
{
    Mbus mbus(settings);
    mbus.setDevice(port);
    mbus.setBaudrate(uint16_t(baud));
    if (!mbus.start()) {
        std::fprintf(stderr, "cannot open %s\n", port.c_str());
        return;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::vector<Sample> samples;
    double end = 0;
    int selections = 0;
    mbus.scanSecondaryAddresses(
        [](_mbus_handle*, _mbus_frame*) {},
        [&](MbusResult<void*>) {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            finished.notify_all();
        },
        [&](const BusProgress& p) {
            std::lock_guard<std::mutex> lock(mutex);
            if (p.phase == BusProgress::Phase::Idle) {
                end = p.elapsedSeconds;
                selections = p.done;
                return;
            }
            Sample s{p.elapsedSeconds, p.remainingSeconds};
            // The share extrapolation: done / covered selections in all, at the same time per selection.
            if (p.done > 0 && p.coveredShare > 0)
                s.extrapolated = p.elapsedSeconds / p.done * (p.done / p.coveredShare - p.done);
            samples.push_back(s);
        });
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return done; });
    print("search, estimate", ratios(samples, end, false), end, selections, "selections");
    print("search, share extrapolation", ratios(samples, end, true), end, selections, "selections");
    lock.unlock();
    mbus.stop();
}

void refresh(const std::string& port, int baud, const std::vector<SimGateway>& gateways)
{
    GuiMbus bus;
    bus.setPort(QString::fromStdString(port));
    bus.setBaud(baud);
    if (bus.connect() != 0) {
        std::fprintf(stderr, "cannot open %s\n", port.c_str());
        return;
    }
    // Their versions differ: the addresses come from the line.
    for (const SimGateway& gateway : gateways)
        bus.findOrCreateGateway(gateway.address);
    std::vector<Sample> samples;
    QElapsedTimer clock;
    bool started = false;
    bool over = false;
    double end = 0;
    int pages = 0;
    QObject::connect(bus.progress(), &GuiProgress::updated, [&]() {
        GuiProgress* p = bus.progress();
        if (!started && p->active()) {
            started = true;
            clock.start();
        }
        if (!started)
            return;
        const double at = clock.nsecsElapsed() / 1e9;
        if (!p->active()) {
            over = true;
            end = at;
            pages = p->done();
            return;
        }
        samples.push_back(Sample{at, double(p->remainingSeconds())});
    });
    bus.refreshGateways();
    while (!over)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    print("refresh of 3 gateways, estimate", ratios(samples, end, false), end, pages, "pages");
    bus.disconnect();
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietHandler);
    QCoreApplication app(argc, argv);
    const int baud = argc > 1 ? std::atoi(argv[1]) : 2400;
    const int readTimeout = argc > 2 ? std::atoi(argv[2]) : 700;

    SimLine line;
    std::string error;
    if (!line.loadDefaultScenario(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    line.setPacing(true);
    line.setBaudRate(baud);
    const std::string port = line.start();
    if (port.empty()) {
        std::fprintf(stderr, "%s\n", line.lastError().c_str());
        return 1;
    }
    TaveloApplicationSettings settings;
    settings.setReadTimeout(readTimeout);
    BackendHooks::setApplicationSettingsProvider([&settings]() { return &settings; });

    std::printf("built-in building, %d baud, read timeout %d ms\n", baud, readTimeout);
    search(port, baud, &settings);
    refresh(port, baud, line.gateways());
    BackendHooks::setApplicationSettingsProvider(nullptr);
    line.stop();
    return 0;
}
