#pragma once
// The slaves of the simulated line and the radio around them, without any I/O: frames in,
// answers out. Not thread-safe on its own; SimLine guards it with its mutex.

#include "sim/SimModel.h"

#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

struct _mbus_frame;

namespace sim {

// One slave's answer to one master frame.
struct SimAnswer {
    SimAddress device = 0;
    std::vector<std::uint8_t> bytes;
    int delayMs = 0;  // extra delay beyond the line's answer delay (late answers)
};

class SimBus {
public:
    using Events = std::vector<SimJournalEvent>;

    SimBus();

    void clear();
    void setSeed(std::uint64_t seed);
    void setLateAnswerMs(int ms) { lateMs_ = ms; }

    void addGateway(const SimGateway &gateway);
    void addMeter(const SimMeter &meter);
    void addLink(const SimLink &link);
    bool removeGateway(SimAddress address);
    bool removeMeter(SimAddress address);
    SimGateway *findGateway(SimAddress address);
    SimMeter *findMeter(SimAddress address);
    const std::vector<SimGateway> &gateways() const { return gateways_; }
    const std::vector<SimMeter> &meters() const { return meters_; }
    const std::vector<SimLink> &links() const { return links_; }
    // Re-applies the invariants after a gateway was changed from outside.
    void normaliseGateway(SimGateway &gateway);

    void setLineFailure(const SimFailure &failure) { lineFailure_ = failure; }
    // The line returns the master's frames with one byte damaged (a converter's echo).
    bool echoesDamaged() const { return lineFailure_.kind == SimFailureKind::Echo; }
    // Random bytes reach the master between the slaves' answers (interference, a failing
    // converter).
    bool noisy() const { return lineFailure_.kind == SimFailureKind::Noise; }
    std::vector<std::uint8_t> noiseBytes(std::size_t count);
    void setDeviceFailure(const std::string &mask, const SimFailure &failure);
    void clearFailures();

    double now() const { return clock_; }
    void advance(double seconds, Events &events);

    // A complete, valid frame from the master (raw: its bytes). Returns every answer the
    // addressed slaves give; the caller puts them on the line.
    std::vector<SimAnswer> handleFrame(const _mbus_frame &frame, const std::vector<std::uint8_t> &raw,
                                       Events &events);

private:
    enum class Readout { State, RadioScanList, Whitelist, MeterInfo };

    struct GatewayState {
        Readout readout = Readout::State;
        int meterInfoSlot = 0;
        bool fresh = true;     // next REQ_UD2 returns page 0
        bool lastFcb = false;
        int page = 0;
        std::uint8_t accessNo = 0;
        double installationUntil = -1.0;
    };

    // A slave on the wire: a gateway itself (meter == 0) or a meter it answers for.
    struct Entity {
        std::size_t gateway;
        SimAddress meter;
    };

    struct NthCounter {
        std::vector<std::uint8_t> frame;
        int count = 0;
    };

    enum class Fault { None, NoAnswer, Garbled, DropAck, Late };

    std::vector<Entity> allEntities() const;
    std::vector<Entity> addressedEntities(std::uint8_t address) const;
    SimAddress entityAddress(const Entity &e) const;
    bool isSelected(const Entity &e) const;
    void setSelected(const Entity &e, bool on);
    SimFailure failureFor(SimAddress device) const;
    // false: the entity does not hear this frame at all.
    bool hears(const Entity &e, const std::vector<std::uint8_t> &raw, Fault &fault, int &lateMs);

    void handleSelection(const _mbus_frame &frame, const std::vector<std::uint8_t> &raw,
                         std::vector<SimAnswer> &answers, Events &events);
    std::vector<std::uint8_t> reqUd2(const Entity &e, bool fcb, bool fcv, Events &events);
    void gatewayCommand(SimGateway &g, GatewayState &st, const _mbus_frame &frame, Events &events);
    void meterCommand(const Entity &e, const _mbus_frame &frame, Events &events);

    std::vector<std::uint8_t> gatewayHeader(const SimGateway &g, GatewayState &st) const;
    std::vector<std::uint8_t> stateRecords(const SimGateway &g) const;
    std::vector<std::uint8_t> listPage(const SimGateway &g, Readout which, int page, bool &last) const;
    std::vector<std::uint8_t> meterInfoRecords(const SimGateway &g, int slot) const;
    std::vector<std::uint8_t> meterReply(const Entity &e, std::string &what) const;
    std::vector<std::uint8_t> pack(std::uint8_t address, const std::vector<std::uint8_t> &data) const;
    int primaryOf(const Entity &e) const;

    int startInstallation(SimGateway &g, GatewayState &st);  // returns the meters scheduled
    void receive(std::size_t meterIndex, std::size_t gatewayIndex, Events &events);
    bool gatewayHearsMode(const SimGateway &g, SimMode meterMode) const;
    bool gatewayDead(const SimGateway &g) const;
    std::uint64_t nextRandom();
    double randomUnit();
    void note(Events &events, SimAddress device, const std::string &effect) const;

    std::vector<SimGateway> gateways_;
    std::vector<SimMeter> meters_;
    std::vector<SimLink> links_;
    std::map<SimAddress, GatewayState> states_;
    std::map<SimAddress, std::uint8_t> meterAccess_;
    std::set<SimAddress> selectedGateways_;
    std::set<std::pair<SimAddress, SimAddress>> selectedMeters_;  // (gateway, meter)
    std::map<SimAddress, NthCounter> nth_;
    std::vector<std::pair<std::string, SimFailure>> deviceFailures_;
    SimFailure lineFailure_;
    // One-off receptions of installation mode: (time, meter, gateway).
    std::vector<std::tuple<double, SimAddress, SimAddress>> pendingReceptions_;
    std::uint64_t seed_ = 1;
    std::uint64_t rng_ = 1;
    double clock_ = 0.0;
    int lateMs_ = 400;
};

// Dotted firmware versions compared numerically ("1.10.0" is above "1.5.0").
bool simFirmwareAtLeast(const std::string &firmware, int major, int minor, int patch);
// An 8-digit id or 16-character selection mask (F wildcards) against an address.
bool simMaskMatches(const std::string &mask, SimAddress address);

}  // namespace sim
