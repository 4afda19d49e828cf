#pragma once
// A simulated wired M-Bus line with wireless-to-wired gateways and the meters they hear,
// served on a pseudo-terminal. Used in-process by tests and benchmarks and by taveloconf-sim.
//
// Typical test use:
//   sim::SimLine line;                       // empty line, simulated time stands still
//   line.addGateway(gw); line.addMeter(m); line.addLink({m.address, gw.address, -60});
//   std::string port = line.start();         // slave side of the pty, open it like a serial port
//   line.advanceTime(300);                   // meters transmit, gateways hear them
//   auto events = line.journal();
//   line.stop();
//
// Every member is thread-safe. The model is guarded by one mutex shared with the serving thread.

#include "sim/SimModel.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class SimLineImpl;

class SimLine {
public:
    SimLine();
    ~SimLine();  // stops serving
    SimLine(const SimLine &) = delete;
    SimLine &operator=(const SimLine &) = delete;

    // ---- scenario -------------------------------------------------------------------------
    // Each load replaces the whole model (gateways, meters, links, failures) and resets the
    // clock to 0, then runs the scenario's warm-up. On error the model is left unchanged.
    bool loadDefaultScenario(std::string *error = nullptr);
    bool loadScenarioFile(const std::string &path, std::string *error = nullptr);
    bool loadScenarioJson(const std::string &json, std::string *error = nullptr);
    static std::string defaultScenarioJson();
    void clear();

    // ---- model ----------------------------------------------------------------------------
    // add* replace an existing device of the same address.
    void addGateway(const SimGateway &gateway);
    void addMeter(const SimMeter &meter);
    void addLink(const SimLink &link);  // replaces the link of the same pair
    bool removeGateway(SimAddress address);
    bool removeMeter(SimAddress address);  // also its links
    std::vector<SimGateway> gateways() const;
    std::optional<SimGateway> gateway(SimAddress address) const;
    std::vector<SimMeter> meters() const;
    std::optional<SimMeter> meter(SimAddress address) const;
    std::vector<SimLink> links() const;
    // Changes a gateway in place under the lock (whitelist, keys, radio scan list, mode,
    // flags, primary address, installation mode). Returns false if there is no such gateway.
    // The callback must not call back into this SimLine.
    bool updateGateway(SimAddress address, const std::function<void(SimGateway &)> &change);
    bool updateMeter(SimAddress address, const std::function<void(SimMeter &)> &change);

    // ---- failures (deterministic with the seed) --------------------------------------------
    void setSeed(std::uint64_t seed);  // now, and for later loads in place of the scenario's seed
    void setLineFailure(const SimFailure &failure);  // every device
    // mask: 8 id digits or a 16-character selection mask, F wildcards allowed.
    bool setDeviceFailure(const std::string &mask, const SimFailure &failure);
    void setDeviceFailure(SimAddress device, const SimFailure &failure);
    void clearFailures();

    // ---- time -----------------------------------------------------------------------------
    double now() const;                   // simulation seconds since the scenario was loaded
    void advanceTime(double seconds);     // meters transmit and gateways hear, in order
    void setRealTime(bool on);            // the serving thread follows the wall clock (off by default)

    // ---- wire timing ----------------------------------------------------------------------
    void setPacing(bool on);              // 11 bits per byte both ways (off by default)
    void setBaudRate(int baud);           // pacing rate; 0 (default): the port's own setting
    void setAnswerDelayMs(int ms);        // pause before a slave answers (default 5)
    void setLateAnswerMs(int ms);         // default delay of the Late failure (default 400)

    // ---- serving --------------------------------------------------------------------------
    // Opens a pseudo-terminal and serves it on its own thread. Returns the slave device path
    // (e.g. /dev/pts/7), or "" on failure (see lastError()). linkPath: if not empty, a symbolic
    // link to the slave device is made there (an existing link is replaced, any other file is
    // an error) and removed by stop().
    std::string start(const std::string &linkPath = std::string());
    void stop();
    bool isRunning() const;
    std::string devicePath() const;
    std::string lastError() const;

    // ---- journal --------------------------------------------------------------------------
    std::vector<SimJournalEvent> journal() const;
    void clearJournal();
    // Waits until pred(journal) holds or timeoutMs passes; returns pred's last value.
    // pred runs under the journal's lock: it must not call back into this SimLine.
    bool waitForJournal(const std::function<bool(const std::vector<SimJournalEvent> &)> &pred,
                        int timeoutMs) const;
    // Called for each new event on the thread that made it, outside every lock of this SimLine.
    void setJournalListener(std::function<void(const SimJournalEvent &)> listener);

private:
    std::unique_ptr<SimLineImpl> d;
};

}  // namespace sim
