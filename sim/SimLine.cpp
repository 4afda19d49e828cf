#include "sim/SimLine.h"

#include "sim/SimBus.h"
#include "sim/SimPty.h"
#include "sim/SimScenario.h"

#include "mbuslink/mbus.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kJournalMax = 200000;
// A frame that stays incomplete this long after its last byte is given up (resynchronise).
constexpr auto kFrameGap = std::chrono::milliseconds(250);
// Noise on the line: a few random bytes every few milliseconds, about a third of what the line
// carries at 9600 baud.
constexpr auto kNoiseGap = std::chrono::milliseconds(10);
constexpr std::size_t kNoiseBurst = 3;

}  // namespace

class SimLineImpl {
public:
    // model
    mutable std::mutex mutex;
    SimBus bus;
    bool realTime = false;
    bool pacing = false;
    int baud = 0;
    int answerDelayMs = 5;
    bool seedSet = false;
    std::uint64_t seed = 1;

    // journal
    mutable std::mutex journalMutex;
    mutable std::condition_variable journalChanged;
    std::vector<SimJournalEvent> events;
    std::function<void(const SimJournalEvent &)> listener;

    // serving
    std::mutex serveMutex;  // start/stop
    SimPty pty;
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    int wake[2] = {-1, -1};
    mutable std::mutex infoMutex;
    std::string devicePath;
    std::string lastError;

    void publish(std::vector<SimJournalEvent> &batch)
    {
        if (batch.empty())
            return;
        std::function<void(const SimJournalEvent &)> l;
        {
            std::lock_guard<std::mutex> lock(journalMutex);
            if (events.size() + batch.size() > kJournalMax)
                events.erase(events.begin(), events.begin() + std::ptrdiff_t(std::min(events.size(), kJournalMax / 4)));
            events.insert(events.end(), batch.begin(), batch.end());
            l = listener;
        }
        journalChanged.notify_all();
        if (l)
            for (const auto &e : batch)
                l(e);
        batch.clear();
    }

    void setError(const std::string &e)
    {
        std::lock_guard<std::mutex> lock(infoMutex);
        lastError = e;
    }

    bool load(const std::string &json, std::string *error)
    {
        SimScenario s;
        std::string err;
        if (!SimScenario::parse(json, s, err)) {
            if (error)
                *error = err;
            setError(err);
            return false;
        }
        std::vector<SimJournalEvent> batch;
        {
            std::lock_guard<std::mutex> lock(mutex);
            bus.setSeed(seedSet ? seed : s.seed);
            bus.clear();
            for (const auto &m : s.meters)
                bus.addMeter(m);
            // Links first: a gateway that starts in installation mode looks for meters in range.
            for (const auto &l : s.links)
                bus.addLink(l);
            for (const auto &g : s.gateways)
                bus.addGateway(g);
            for (const auto &f : s.failures) {
                if (f.first.empty())
                    bus.setLineFailure(f.second);
                else
                    bus.setDeviceFailure(f.first, f.second);
            }
            SimJournalEvent e;
            e.kind = SimJournalEvent::Kind::Note;
            e.effect = "scenario loaded: " + std::to_string(s.gateways.size()) + " gateways, " +
                       std::to_string(s.meters.size()) + " meters";
            batch.push_back(e);
            bus.advance(s.warmupSeconds, batch);
        }
        publish(batch);
        return true;
    }

    // Waits until t or stop; false when stopping.
    bool sleepUntil(Clock::time_point t)
    {
        for (;;) {
            if (stopping)
                return false;
            const auto now = Clock::now();
            if (now >= t)
                return true;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
            pollfd p{wake[0], POLLIN, 0};
            if (ms <= 0) {
                std::this_thread::sleep_until(t);
                return !stopping;
            }
            ::poll(&p, 1, int(std::min<long long>(ms, 1000)));
        }
    }

    double byteSeconds()
    {
        int b;
        {
            std::lock_guard<std::mutex> lock(mutex);
            b = baud;
        }
        if (b <= 0)
            b = pty.baudRate();
        if (b <= 0)
            b = 2400;
        return 11.0 / double(b);
    }

    bool writeAll(const std::vector<std::uint8_t> &bytes, bool paced)
    {
        const double perByte = paced ? byteSeconds() : 0.0;
        const auto start = Clock::now();
        std::size_t done = 0;
        while (done < bytes.size()) {
            std::size_t chunk = bytes.size() - done;
            if (paced) {
                // A character has arrived once its last bit is on the wire.
                chunk = 1;
                const auto at = start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(perByte * double(done + 1)));
                if (!sleepUntil(at))
                    return false;
            }
            const ssize_t n = ::write(pty.masterFd(), bytes.data() + done, chunk);
            if (n > 0) {
                done += std::size_t(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                // Nobody reads the port: wait a little, then give the answer up.
                pollfd p{pty.masterFd(), POLLOUT, 0};
                if (::poll(&p, 1, 1000) <= 0)
                    return false;
            } else {
                return false;
            }
        }
        return true;
    }

    void handle(const mbus_frame &frame, const std::vector<std::uint8_t> &raw)
    {
        bool paced;
        int delayMs;
        {
            std::lock_guard<std::mutex> lock(mutex);
            paced = pacing;
            delayMs = answerDelayMs;
        }
        if (paced && !sleepUntil(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(byteSeconds() * raw.size()))))
            return;
        const auto frameEnd = Clock::now();
        std::vector<SimJournalEvent> batch;
        std::vector<SimAnswer> answers;
        bool echo = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            SimJournalEvent e;
            e.kind = SimJournalEvent::Kind::MasterFrame;
            e.time = bus.now();
            e.bytes = raw;
            batch.push_back(e);
            answers = bus.handleFrame(frame, raw, batch);
            echo = bus.echoesDamaged();
        }
        publish(batch);
        if (echo) {
            // The converter hands the master its own frame back; one bit of the middle byte
            // is spoilt on the way.
            std::vector<std::uint8_t> copy = raw;
            copy[copy.size() / 2] ^= 0x04;
            writeAll(copy, false);
            SimJournalEvent e;
            e.kind = SimJournalEvent::Kind::SlaveReply;
            e.bytes = copy;
            e.effect = "echo, one byte damaged";
            {
                std::lock_guard<std::mutex> lock(mutex);
                e.time = bus.now();
            }
            batch.push_back(e);
            publish(batch);
        }
        // Answers given at the same moment collide: the line carries the wired-AND of them,
        // aligned at the first byte (an idle line reads as all ones).
        std::map<int, std::vector<const SimAnswer *>> byDelay;
        for (const auto &a : answers)
            byDelay[a.delayMs].push_back(&a);
        for (const auto &group : byDelay) {
            if (!sleepUntil(frameEnd + std::chrono::milliseconds(delayMs + group.first)))
                return;
            std::vector<std::uint8_t> line;
            for (const SimAnswer *a : group.second) {
                if (a->bytes.size() > line.size())
                    line.resize(a->bytes.size(), 0xFF);
                for (std::size_t i = 0; i < a->bytes.size(); ++i)
                    line[i] &= a->bytes[i];
            }
            const bool ok = writeAll(line, paced);
            SimJournalEvent e;
            e.kind = SimJournalEvent::Kind::SlaveReply;
            e.bytes = line;
            e.device = group.second.size() == 1 ? group.second.front()->device : 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                e.time = bus.now();
            }
            if (group.second.size() > 1)
                e.effect = "collision of " + std::to_string(group.second.size()) + " answers";
            if (!ok)
                e.effect += std::string(e.effect.empty() ? "" : ", ") + "not written (port not read)";
            batch.push_back(e);
            publish(batch);
        }
    }

    void serve()
    {
        std::vector<std::uint8_t> buffer;
        std::vector<std::uint8_t> garbage;
        auto lastByte = Clock::now();
        auto lastTick = Clock::now();
        auto lastNoise = Clock::now();
        auto flushGarbage = [&]() {
            if (garbage.empty())
                return;
            std::vector<SimJournalEvent> batch(1);
            batch[0].kind = SimJournalEvent::Kind::Garbage;
            batch[0].bytes = garbage;
            batch[0].effect = "dropped while resynchronising";
            {
                std::lock_guard<std::mutex> lock(mutex);
                batch[0].time = bus.now();
            }
            garbage.clear();
            publish(batch);
        };
        while (!stopping) {
            bool noisy;
            {
                std::lock_guard<std::mutex> lock(mutex);
                noisy = bus.noisy();
            }
            pollfd p[2] = {{pty.masterFd(), POLLIN, 0}, {wake[0], POLLIN, 0}};
            const int r = ::poll(p, 2, noisy ? int(kNoiseGap.count()) : buffer.empty() ? 100 : 20);
            if (stopping)
                break;
            const auto now = Clock::now();
            if (noisy && now - lastNoise >= kNoiseGap) {
                // Checked again and written under the lock: once the failure is cleared, no
                // burst decided before that can still reach the line.
                std::lock_guard<std::mutex> lock(mutex);
                if (bus.noisy()) {
                    const std::vector<std::uint8_t> noise = bus.noiseBytes(kNoiseBurst);
                    // The master fd never blocks; noise the line's buffer cannot take is lost.
                    [[maybe_unused]] const ssize_t n = ::write(pty.masterFd(), noise.data(), noise.size());
                }
                lastNoise = now;
            }
            {
                std::vector<SimJournalEvent> batch;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (realTime)
                        bus.advance(std::chrono::duration<double>(now - lastTick).count(), batch);
                }
                lastTick = now;
                publish(batch);
            }
            if (r > 0 && (p[0].revents & POLLIN)) {
                std::uint8_t chunk[512];
                for (;;) {
                    const ssize_t n = ::read(pty.masterFd(), chunk, sizeof chunk);
                    if (n <= 0)
                        break;
                    buffer.insert(buffer.end(), chunk, chunk + n);
                    lastByte = Clock::now();
                }
            } else if (r > 0 && (p[0].revents & (POLLERR | POLLHUP))) {
                // Cannot happen while our own slave descriptor is open; avoid a busy loop anyway.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            while (!buffer.empty() && !stopping) {
                mbus_frame frame;
                std::memset(&frame, 0, sizeof frame);
                const int res = mbus_parse(&frame, buffer.data(), buffer.size());
                if (res == MBUS_PARSE_COMPLETE) {
                    const int n = mbus_frame_length(&frame);
                    if (n <= 0 || std::size_t(n) > buffer.size()) {
                        garbage.push_back(buffer.front());
                        buffer.erase(buffer.begin());
                        continue;
                    }
                    std::vector<std::uint8_t> raw(buffer.begin(), buffer.begin() + n);
                    buffer.erase(buffer.begin(), buffer.begin() + n);
                    flushGarbage();
                    handle(frame, raw);
                } else if (res > 0 && Clock::now() - lastByte < kFrameGap) {
                    break;  // wait for the rest
                } else {
                    garbage.push_back(buffer.front());
                    buffer.erase(buffer.begin());
                }
            }
            if (buffer.empty())
                flushGarbage();
        }
    }
};

SimLine::SimLine() : d(new SimLineImpl) {}

SimLine::~SimLine()
{
    stop();
}

bool SimLine::loadDefaultScenario(std::string *error)
{
    return d->load(SimScenario::builtInJson(), error);
}

bool SimLine::loadScenarioFile(const std::string &path, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const std::string e = "cannot read scenario file " + path;
        if (error)
            *error = e;
        d->setError(e);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!d->load(text.str(), error)) {
        if (error)
            *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool SimLine::loadScenarioJson(const std::string &json, std::string *error)
{
    return d->load(json, error);
}

std::string SimLine::defaultScenarioJson()
{
    return SimScenario::builtInJson();
}

void SimLine::clear()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->bus.clear();
}

void SimLine::addGateway(const SimGateway &gateway)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->bus.addGateway(gateway);
}

void SimLine::addMeter(const SimMeter &meter)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->bus.addMeter(meter);
}

void SimLine::addLink(const SimLink &link)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->bus.addLink(link);
}

bool SimLine::removeGateway(SimAddress address)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->bus.removeGateway(address);
}

bool SimLine::removeMeter(SimAddress address)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->bus.removeMeter(address);
}

std::vector<SimGateway> SimLine::gateways() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->bus.gateways();
}

std::optional<SimGateway> SimLine::gateway(SimAddress address) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (const auto *g = d->bus.findGateway(address))
        return *g;
    return std::nullopt;
}

std::vector<SimMeter> SimLine::meters() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->bus.meters();
}

std::optional<SimMeter> SimLine::meter(SimAddress address) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (const auto *m = d->bus.findMeter(address))
        return *m;
    return std::nullopt;
}

std::vector<SimLink> SimLine::links() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->bus.links();
}

bool SimLine::updateGateway(SimAddress address, const std::function<void(SimGateway &)> &change)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    SimGateway *g = d->bus.findGateway(address);
    if (!g)
        return false;
    change(*g);
    g->address = address;  // the address is the key of the gateway's protocol state
    d->bus.normaliseGateway(*g);
    return true;
}

bool SimLine::updateMeter(SimAddress address, const std::function<void(SimMeter &)> &change)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    SimMeter *m = d->bus.findMeter(address);
    if (!m)
        return false;
    change(*m);
    m->address = address;
    if (m->intervalSeconds < 1)
        m->intervalSeconds = 1;
    if (m->mode == SimMode::CT)
        m->mode = SimMode::C;
    if (m->records.size() > 200)
        m->records.resize(200);
    if (!(m->phaseSeconds >= 0.0))
        m->phaseSeconds = d->bus.now();
    return true;
}

void SimLine::setSeed(std::uint64_t seed)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->seedSet = true;
    d->seed = seed;
    d->bus.setSeed(seed);
}

void SimLine::setLineFailure(const SimFailure &failure)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->bus.setLineFailure(failure);
}

bool SimLine::setDeviceFailure(const std::string &mask, const SimFailure &failure)
{
    if (mask.size() != 8 && mask.size() != 16)
        return false;
    for (char c : mask)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->bus.setDeviceFailure(mask, failure);
    return true;
}

void SimLine::setDeviceFailure(SimAddress device, const SimFailure &failure)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->bus.setDeviceFailure(simMaskText(device), failure);
}

void SimLine::clearFailures()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->bus.clearFailures();
}

double SimLine::now() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->bus.now();
}

void SimLine::advanceTime(double seconds)
{
    std::vector<SimJournalEvent> batch;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->bus.advance(seconds, batch);
    }
    d->publish(batch);
}

void SimLine::setRealTime(bool on)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->realTime = on;
}

void SimLine::setPacing(bool on)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->pacing = on;
}

void SimLine::setBaudRate(int baud)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->baud = baud > 0 ? baud : 0;
}

void SimLine::setAnswerDelayMs(int ms)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->answerDelayMs = std::max(0, std::min(ms, 60000));
}

void SimLine::setLateAnswerMs(int ms)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->bus.setLateAnswerMs(std::max(0, std::min(ms, 60000)));
}

std::string SimLine::start(const std::string &linkPath)
{
    std::lock_guard<std::mutex> serve(d->serveMutex);
    if (d->running)
        return devicePath();
    std::string error;
    if (!d->pty.open(error)) {
        d->setError(error);
        return std::string();
    }
    if (!linkPath.empty() && !d->pty.makeLink(linkPath, error)) {
        d->pty.close();
        d->setError(error);
        return std::string();
    }
    if (::pipe2(d->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        d->pty.close();
        d->setError(std::string("pipe: ") + std::strerror(errno));
        return std::string();
    }
    {
        std::lock_guard<std::mutex> lock(d->infoMutex);
        d->devicePath = d->pty.slavePath();
    }
    d->stopping = false;
    d->running = true;
    d->thread = std::thread([this] { d->serve(); });
    return devicePath();
}

void SimLine::stop()
{
    std::lock_guard<std::mutex> serve(d->serveMutex);
    if (!d->running)
        return;
    d->stopping = true;
    const char x = 1;
    (void)!::write(d->wake[1], &x, 1);
    d->thread.join();
    ::close(d->wake[0]);
    ::close(d->wake[1]);
    d->wake[0] = d->wake[1] = -1;
    d->pty.close();
    d->running = false;
    std::lock_guard<std::mutex> lock(d->infoMutex);
    d->devicePath.clear();
}

bool SimLine::isRunning() const
{
    return d->running;
}

std::string SimLine::devicePath() const
{
    std::lock_guard<std::mutex> lock(d->infoMutex);
    return d->devicePath;
}

std::string SimLine::lastError() const
{
    std::lock_guard<std::mutex> lock(d->infoMutex);
    return d->lastError;
}

std::vector<SimJournalEvent> SimLine::journal() const
{
    std::lock_guard<std::mutex> lock(d->journalMutex);
    return d->events;
}

void SimLine::clearJournal()
{
    std::lock_guard<std::mutex> lock(d->journalMutex);
    d->events.clear();
}

bool SimLine::waitForJournal(const std::function<bool(const std::vector<SimJournalEvent> &)> &pred,
                             int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(d->journalMutex);
    return d->journalChanged.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                      [&] { return pred(d->events); });
}

void SimLine::setJournalListener(std::function<void(const SimJournalEvent &)> listener)
{
    std::lock_guard<std::mutex> lock(d->journalMutex);
    d->listener = std::move(listener);
}

}  // namespace sim
