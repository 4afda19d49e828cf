// Bus time of a secondary scan and of a full gateway refresh on a paced simulated line, beside
// the physical bound computed from the same run's journal (WireBound.h).
//
// Bound = bytes both ways x 11 bits / baud
//       + per answered frame: the slave's answer delay
//       + per unanswered selection: the answer window (330 bit times + 50 ms)
//       + the pauses the engine must keep: 100 ms between requests, 125 ms after a failed
//         command attempt.
// Everything above it is the engine's own. Most of it is listening the link must do and the bound
// leaves out, printed beside it: after a command's acknowledgement the rest of the answer window
// (a second slave may still start to answer), after a data answer and after an acknowledged
// selection of the search the quiet check before the next frame.
// The worker's 500 ms idle poll is not in the bound: every run queues all its requests at once and
// the clock starts when the worker takes the first one (busy report), ends at the last callback.
// Runs at 2400 and 9600 baud, read timeouts 700 ms (default) and 300 ms (minimum), lines of 4
// and 20 gateways. Arguments, if any, pick the line sizes to run (e.g. "4").
#include "app/TaveloApplicationSettings.h"
#include "gateway/MbusGateway.h"
#include "mbus/Mbus.h"
#include "mbuslink/mbus.h"
#include "sim/SimLine.h"
#include "WireBound.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

using namespace sim;
using Clock = std::chrono::steady_clock;

namespace {

void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
}

// Listening the purges do (see the top). The last purge of every request but the final one
// falls into the pause between requests. The search waits only for quiet after an acknowledged
// selection (the data request that follows shows a second device).
double listeningSeconds(const bench::Wire& w, int baud, int requests, bool windowAfterAck)
{
    const double window = mbus_answer_window_us(baud) / 1e6;
    const double gap = mbus_quiet_gap_us(baud) / 1e6;
    const double afterAck =
        windowAfterAck ? std::max(window - bench::AnswerDelayMs / 1000.0 - 11.0 / baud, gap) : gap;
    return w.acknowledged * afterAck + (w.answered - w.acknowledged) * gap - (requests - 1) * gap;
}

struct Run {
    std::string name;
    int baud = 0;
    int readTimeout = 0;
    int gateways = 0;
    double measured = 0;
    double bound = 0;
    double listening = 0;
    bench::Wire wire;
    bool ok = false;
};

// The busy report marks the moment the worker takes the first request.
struct BusyClock {
    std::atomic<bool> armed{false};
    std::promise<Clock::time_point> started;
    void arm() { armed = true; }
    void report(MbusStatus status)
    {
        if (status == MbusStatusBusy && armed.exchange(false)) {
            started.set_value(Clock::now());
        }
    }
};

SimAddress meterAddress(int i)
{
    return simAddress(static_cast<std::uint32_t>(20000000 + i), "ABC", 0x01, 0x07);
}

// Gateway i: its id's first digit is i % 10 and its second 1 + i / 10, so a line of 20 makes the
// search descend one level under every first digit. Second digits 1 and 2 share no bit: the
// wired-AND of the two replies is then no valid frame (with 0 and 1 it can be the one with 0,
// and the other gateway is never found). Gateway 0 holds the lists.
SimAddress gatewayAddress(int i)
{
    return simGatewayAddress(static_cast<std::uint32_t>((i % 10) * 10000000 + (1 + i / 10) * 1000000 + 1));
}

void buildLine(SimLine& line, int gateways)
{
    line.clear();
    for (int i = 0; i < gateways; ++i) {
        SimGateway g;
        g.address = gatewayAddress(i);
        g.primaryAddress = -1;
        if (i == 0) {
            for (int m = 0; m < 200; ++m) {
                g.radioScanList.push_back({meterAddress(m), static_cast<std::int8_t>(-40 - m % 50), m % 2 == 0, 0.0});
            }
            for (int m = 0; m < 63; ++m) {
                SimWhitelistEntry e;
                e.address = meterAddress(m);
                e.hasKey = m % 3 == 0;
                g.whitelist.push_back(e);
            }
        }
        line.addGateway(g);
    }
}

Run scan(SimLine& line, Mbus& mbus, std::atomic<BusyClock*>& clock, const Run& setup)
{
    Run run = setup;
    run.name = "secondary scan";
    BusyClock busy;
    clock = &busy;
    std::promise<Clock::time_point> done;
    std::atomic<int> found{0};
    line.clearJournal();
    busy.arm();
    mbus.scanSecondaryAddresses([&](_mbus_handle*, _mbus_frame*) { ++found; },
                                [&](MbusResult<void*> r) {
                                    run.ok = r.status == 1;
                                    done.set_value(Clock::now());
                                });
    const Clock::time_point t1 = done.get_future().get();
    const Clock::time_point t0 = busy.started.get_future().get();
    clock = nullptr;
    run.ok = run.ok && found == run.gateways;
    run.measured = std::chrono::duration<double>(t1 - t0).count();
    run.wire = bench::analyse(line.journal());
    run.bound = bench::boundSeconds(run.wire, run.baud, 1);
    run.listening = listeningSeconds(run.wire, run.baud, 1, false);
    return run;
}

Run refresh(SimLine& line, Mbus& mbus, std::atomic<BusyClock*>& clock, const Run& setup)
{
    Run run = setup;
    run.name = "refresh: state, RSL 200, WL 63";
    MbusGateway gateway(&mbus, MbusAddress(gatewayAddress(0)));
    BusyClock busy;
    clock = &busy;
    std::promise<Clock::time_point> done;
    std::atomic<int> good{0};
    line.clearJournal();
    busy.arm();
    gateway.readGateway([&](MbusResult<GatewayData> r) { good += r.status == 1 && r.value.radioScanListEntries == 200; });
    gateway.readRadioScanList([&](MbusResult<std::list<RadioScanListEntry>> r) {
        good += r.status == 1 && r.value.size() == 200;
    });
    gateway.readWhitelist([&](MbusResult<std::list<WhitelistEntry>> r) {
        good += r.status == 1 && r.value.size() == 63;
        done.set_value(Clock::now());
    });
    const Clock::time_point t1 = done.get_future().get();
    const Clock::time_point t0 = busy.started.get_future().get();
    clock = nullptr;
    run.ok = good == 3;
    run.measured = std::chrono::duration<double>(t1 - t0).count();
    run.wire = bench::analyse(line.journal());
    run.bound = bench::boundSeconds(run.wire, run.baud, 3);
    run.listening = listeningSeconds(run.wire, run.baud, 3, true);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietHandler);
    std::vector<int> lineSizes;
    for (int i = 1; i < argc; ++i) {
        lineSizes.push_back(std::atoi(argv[i]));
    }
    if (lineSizes.empty()) {
        lineSizes = {4, 20};
    }
    SimLine line;
    line.setAnswerDelayMs(bench::AnswerDelayMs);
    line.setPacing(true);
    const std::string port = line.start();
    if (port.empty()) {
        std::fprintf(stderr, "simulator: %s\n", line.lastError().c_str());
        return 1;
    }

    std::printf("%-32s %4s %6s %7s %8s %8s %6s %8s %8s %4s %7s %7s %5s %6s\n", "run", "gws", "baud", "timeout",
                "measured", "bound", "ratio", "listen", "ratio+l", "ok", "m-bytes", "s-bytes", "answ", "unansw");
    for (int gateways : lineSizes) {
        for (int readTimeout : {700, 300}) {
            for (int baud : {2400, 9600}) {
                TaveloApplicationSettings settings;
                settings.setReadTimeout(readTimeout);
                settings.setWriteTimeout(300);
                line.setBaudRate(baud);
                buildLine(line, gateways);
                Mbus mbus(&settings);
                std::atomic<BusyClock*> clock{nullptr};
                mbus.setStatusCallback([&](MbusStatus s) {
                    if (BusyClock* c = clock.load()) {
                        c->report(s);
                    }
                });
                mbus.setDevice(port);
                mbus.setBaudrate(static_cast<uint16_t>(baud));
                if (!mbus.start()) {
                    std::fprintf(stderr, "engine did not start at %d baud\n", baud);
                    return 1;
                }
                Run setup;
                setup.baud = baud;
                setup.readTimeout = readTimeout;
                setup.gateways = gateways;
                std::vector<Run> runs;
                runs.push_back(scan(line, mbus, clock, setup));
                // Let the worker go idle so the next run's busy report marks its first request.
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                runs.push_back(refresh(line, mbus, clock, setup));
                mbus.stop();
                clock = nullptr;
                for (const Run& r : runs) {
                    std::printf("%-32s %4d %6d %5dms %7.3fs %7.3fs %6.3f %7.3fs %8.3f %4s %7zu %7zu %5d %6d\n",
                                r.name.c_str(), r.gateways, r.baud, r.readTimeout, r.measured, r.bound,
                                r.measured / r.bound, r.listening, r.measured / (r.bound + r.listening),
                                r.ok ? "yes" : "NO", r.wire.masterBytes, r.wire.slaveBytes, r.wire.answered,
                                r.wire.unansweredProbes + r.wire.unansweredCommands);
                    std::fflush(stdout);
                }
            }
        }
    }
    line.stop();
    std::printf("bound: wire bytes x 11 / baud + answered frames x %d ms answer delay + unanswered selections x "
                "answer window + %d ms between requests + %d ms per failed command attempt\n",
                bench::AnswerDelayMs, bench::RequestPauseMs, bench::FailedAttemptPauseMs);
    std::printf("listen: per acknowledged command the rest of the answer window (330 bit times + 50 ms), per data "
                "answer and acknowledged search selection the quiet check (2 characters + 5 ms); "
                "ratio+l = measured / (bound + listen)\n");
    return 0;
}
