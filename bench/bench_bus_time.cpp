// Bus time of a secondary scan and of a full gateway refresh on a paced simulated line, beside
// the wire-time bound computed from the same run's journal.
//
// Bound = bytes both ways x 11 bits / baud
//       + per answered frame: the slave's answer delay and one read timeout (the engine purges the
//         line around every acknowledgement and after every reply frame, and
//         mbus_select_secondary_address purges after the acknowledgement)
//       + per unanswered frame: one read timeout (a selection nobody acknowledges)
//       + 100 ms after each request but the last (the worker's pause between requests).
// The worker's 500 ms idle poll is not in the bound: every run queues all its requests at once and
// the clock starts when the worker takes the first one (busy report), ends at the last callback.
#include "app/TaveloApplicationSettings.h"
#include "gateway/MbusGateway.h"
#include "mbus/Mbus.h"
#include "sim/SimLine.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

using namespace sim;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kAnswerDelayMs = 5;
constexpr int kReadTimeoutMs = 300;
constexpr int kRequestPauseMs = 100;

void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
}

struct Wire {
    size_t masterBytes = 0;
    size_t slaveBytes = 0;
    int masterFrames = 0;
    int answered = 0;
    int unanswered = 0;
};

Wire analyse(const std::vector<SimJournalEvent>& journal)
{
    Wire w;
    bool pending = false;  // a master frame waits for its answer
    for (const SimJournalEvent& e : journal) {
        if (e.kind == SimJournalEvent::Kind::MasterFrame) {
            if (pending) {
                ++w.unanswered;
            }
            pending = true;
            ++w.masterFrames;
            w.masterBytes += e.bytes.size();
        } else if (e.kind == SimJournalEvent::Kind::SlaveReply) {
            w.slaveBytes += e.bytes.size();
            if (pending) {
                ++w.answered;
                pending = false;
            }
        }
    }
    if (pending) {
        ++w.unanswered;
    }
    return w;
}

double boundSeconds(const Wire& w, int baud, int requests)
{
    const double wire = double(w.masterBytes + w.slaveBytes) * 11.0 / double(baud);
    const double answers = w.answered * (kAnswerDelayMs + kReadTimeoutMs) / 1000.0;
    const double timeouts = w.unanswered * kReadTimeoutMs / 1000.0;
    const double pauses = (requests - 1) * kRequestPauseMs / 1000.0;
    return wire + answers + timeouts + pauses;
}

struct Run {
    std::string name;
    int baud = 0;
    double measured = 0;
    double bound = 0;
    Wire wire;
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

void buildLine(SimLine& line)
{
    line.clear();
    for (int i = 1; i <= 4; ++i) {
        SimGateway g;
        g.address = simGatewayAddress(static_cast<std::uint32_t>(i * 10000000 + i));
        g.primaryAddress = -1;
        if (i == 1) {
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

Run scan(SimLine& line, Mbus& mbus, std::atomic<BusyClock*>& clock, int baud)
{
    Run run;
    run.name = "secondary scan, 4 gateways";
    run.baud = baud;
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
    run.ok = run.ok && found == 4;
    run.measured = std::chrono::duration<double>(t1 - t0).count();
    run.wire = analyse(line.journal());
    run.bound = boundSeconds(run.wire, baud, 1);
    return run;
}

Run refresh(SimLine& line, Mbus& mbus, std::atomic<BusyClock*>& clock, int baud)
{
    Run run;
    run.name = "readGateway + RSL 200 + WL 63";
    run.baud = baud;
    MbusGateway gateway(&mbus, MbusAddress(simGatewayAddress(10000001)));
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
    run.wire = analyse(line.journal());
    run.bound = boundSeconds(run.wire, baud, 3);
    return run;
}

} // namespace

int main()
{
    qInstallMessageHandler(quietHandler);
    SimLine line;
    line.setAnswerDelayMs(kAnswerDelayMs);
    line.setPacing(true);
    buildLine(line);
    const std::string port = line.start();
    if (port.empty()) {
        std::fprintf(stderr, "simulator: %s\n", line.lastError().c_str());
        return 1;
    }

    TaveloApplicationSettings settings;
    settings.setReadTimeout(kReadTimeoutMs);
    settings.setWriteTimeout(300);

    std::vector<Run> runs;
    for (int baud : {2400, 9600}) {
        line.setBaudRate(baud);
        buildLine(line);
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
        runs.push_back(scan(line, mbus, clock, baud));
        // Let the worker go idle so the next run's busy report marks its first request.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        runs.push_back(refresh(line, mbus, clock, baud));
        mbus.stop();
        clock = nullptr;
    }
    line.stop();

    std::printf("%-32s %6s %8s %8s %6s %5s %7s %7s %6s %6s\n", "run", "baud", "measured", "bound", "ratio",
                "ok", "m-bytes", "s-bytes", "answ", "unansw");
    for (const Run& r : runs) {
        std::printf("%-32s %6d %7.3fs %7.3fs %6.3f %5s %7zu %7zu %6d %6d\n", r.name.c_str(), r.baud, r.measured,
                    r.bound, r.measured / r.bound, r.ok ? "yes" : "NO", r.wire.masterBytes, r.wire.slaveBytes,
                    r.wire.answered, r.wire.unanswered);
    }
    std::printf("bound: wire bytes x 11 / baud + answered frames x (%d ms answer delay + %d ms read timeout "
                "purge) + unanswered frames x %d ms + %d ms between requests\n",
                kAnswerDelayMs, kReadTimeoutMs, kReadTimeoutMs, kRequestPauseMs);
    return 0;
}
