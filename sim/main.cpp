// taveloconf-sim: serves a simulated M-Bus line on a pseudo-terminal until interrupted.

#include "sim/SimLine.h"
#include "sim/SimTcpBridge.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

void usage(FILE *out)
{
    std::fprintf(out,
                 "usage: taveloconf-sim [--scenario FILE] [--link PATH] [--baud N] [--pace]\n"
                 "                      [--fail SPEC]... [--seed N] [--tcp PORT]\n"
                 "  --scenario FILE  scenario JSON (default: the built-in building)\n"
                 "  --link PATH      symbolic link to the serial device (default /tmp/taveloconf-sim)\n"
                 "  --baud N         baud rate for pacing (default: the rate the port is opened with)\n"
                 "  --pace           pace every byte at the baud rate, 11 bits per character\n"
                 "  --fail SPEC      kind[,device=ID|MASK][,p=P][,n=N][,ms=MS]; kinds: noanswer,\n"
                 "                   garbled, dropack, late, nth, dead (repeatable)\n"
                 "  --seed N         seed of the failures and the radio (default: the scenario's)\n"
                 "  --tcp PORT       also serve the line on 127.0.0.1:PORT, as a level converter on\n"
                 "                   the network does (0: any free port; printed on the second line)\n");
}

// Accepts a decimal number up to max that fills the whole text: "12" passes, "12x" and an empty
// text do not. out may be changed even when the result is false.
bool parseUnsigned(const char *text, unsigned long long max, unsigned long long &out)
{
    if (!text || !*text)
        return false;
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    out = std::strtoull(text, &end, 10);
    // strtoull accepts a leading minus and wraps the value, hence the separate test of the first
    // character.
    return errno == 0 && end && *end == '\0' && out <= max && text[0] != '-';
}

}  // namespace

int main(int argc, char **argv)
{
    std::string scenario;
    std::string link = "/tmp/taveloconf-sim";
    // 0 stands for no --baud; the bridge then gets 2400.
    long baud = 0;
    bool pace = false;
    // Kept apart from the value, because 0 is a seed the user may ask for.
    bool seedSet = false;
    unsigned long long seed = 0;
    std::vector<std::string> failures;
    // -1 means no --tcp; 0 cannot serve for that, since it asks for a free port.
    long tcpPort = -1;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value, so the loop does not read it as an option. Whatever follows
        // is taken, even if it starts with dashes. Ends the program with status 2 when nothing
        // follows.
        auto value = [&](const char *name) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "taveloconf-sim: %s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        unsigned long long n = 0;
        if (arg == "--scenario") {
            scenario = value("--scenario");
        } else if (arg == "--link") {
            link = value("--link");
        } else if (arg == "--baud") {
            if (!parseUnsigned(value("--baud"), 4000000, n) || n < 50) {
                std::fprintf(stderr, "taveloconf-sim: --baud needs a rate of 50 to 4000000\n");
                return 2;
            }
            baud = long(n);
        } else if (arg == "--pace") {
            pace = true;
        } else if (arg == "--fail") {
            // Kept as text for now; the specs are parsed and applied after the scenario has been
            // loaded.
            failures.push_back(value("--fail"));
        } else if (arg == "--seed") {
            if (!parseUnsigned(value("--seed"), ~0ull, n)) {
                std::fprintf(stderr, "taveloconf-sim: --seed needs an unsigned number\n");
                return 2;
            }
            seed = n;
            seedSet = true;
        } else if (arg == "--tcp") {
            if (!parseUnsigned(value("--tcp"), 65535, n)) {
                std::fprintf(stderr, "taveloconf-sim: --tcp needs a port of 0 to 65535\n");
                return 2;
            }
            tcpPort = long(n);
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "taveloconf-sim: unknown argument '%s'\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }

    // SIGINT/SIGTERM are taken by sigwait below; block them before any thread exists.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Threads inherit the mask of the thread that creates them, so blocking here covers the later
    // ones too and leaves the signals pending for sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a client that has gone would otherwise kill the process; ignored, the write fails
    // with EPIPE and the bridge drops the client.
    std::signal(SIGPIPE, SIG_IGN);

    sim::SimLine line;
    if (seedSet)
        line.setSeed(seed);
    std::string error;
    const bool loaded = scenario.empty() ? line.loadDefaultScenario(&error) : line.loadScenarioFile(scenario, &error);
    if (!loaded) {
        // Status 1 is for a scenario, line or bridge that cannot be brought up; status 2 is for a
        // bad command line, including a bad --fail text.
        std::fprintf(stderr, "taveloconf-sim: %s\n", error.c_str());
        return 1;
    }
    for (const auto &spec : failures) {
        sim::SimFailure failure;
        std::string mask;
        if (!sim::simParseFailure(spec, failure, mask, error)) {
            std::fprintf(stderr, "taveloconf-sim: --fail %s: %s\n", spec.c_str(), error.c_str());
            return 2;
        }
        // A spec that names no device leaves the mask empty and applies to the whole line.
        if (mask.empty())
            line.setLineFailure(failure);
        else
            line.setDeviceFailure(mask, failure);
    }
    line.setBaudRate(int(baud));
    line.setPacing(pace);
    line.setRealTime(true);

    // Shared by the listener and the start-up lines below. Being static, it can be used by the
    // lambda without a capture and outlives the line object.
    static std::mutex printMutex;
    line.setJournalListener([](const sim::SimJournalEvent &e) {
        std::lock_guard<std::mutex> lock(printMutex);
        std::fprintf(stdout, "%s\n", e.toString().c_str());
        // Output to a pipe or file is buffered in blocks; flushing shows each event to a reader at
        // once.
        std::fflush(stdout);
    });

    const std::string device = line.start(link);
    if (device.empty()) {
        std::fprintf(stderr, "taveloconf-sim: %s\n", line.lastError().c_str());
        return 1;
    }
    sim::SimTcpBridge bridge;
    // The bridge opens the device the line has just created, so the line must be started first. A
    // return of 0 is a failure even for --tcp 0, because success gives the port actually chosen.
    if (tcpPort >= 0 && bridge.start(device, int(tcpPort), baud > 0 ? int(baud) : 2400) == 0) {
        std::fprintf(stderr, "taveloconf-sim: %s\n", bridge.lastError().c_str());
        line.stop();
        return 1;
    }
    {
        // Held across all the start-up lines so that no journal event lands between them; a
        // program reading the output can count on the path being followed directly by the tcp
        // line.
        std::lock_guard<std::mutex> lock(printMutex);
        // An empty --link leaves no link to name, so the device path itself is printed.
        std::fprintf(stdout, "%s\n", link.empty() ? device.c_str() : link.c_str());
        if (tcpPort >= 0)
            std::fprintf(stdout, "tcp 127.0.0.1:%d\n", bridge.port());
        std::fprintf(stdout, "serving %zu gateways and %zu meters on %s%s; Ctrl+C ends\n", line.gateways().size(),
                     line.meters().size(), device.c_str(), pace ? ", paced" : "");
        std::fflush(stdout);
    }

    int sig = 0;
    // Blocks the main thread until one of the three blocked signals arrives; the work goes on in
    // other threads.
    sigwait(&signals, &sig);
    // The bridge goes first because it uses the line's device.
    bridge.stop();
    line.stop();
    std::fprintf(stdout, "stopped (signal %d)\n", sig);
    return 0;
}
