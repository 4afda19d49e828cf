#pragma once
// Plain data of the simulated line: gateways, meters, radio links, failure switches and
// journal events. All of it is copied in and out of SimLine under its lock.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Reception modes, valued as the gateways' own mode codes on the wire.
enum class SimMode : std::uint8_t { S = 1, T = 3, C = 5, CT = 6 };

// A secondary address in the 64-bit layout the program uses: identification number (BCD) in
// bits 0-31, manufacturer id in 32-47, version in 48-55, medium in 56-63. Its eight bytes,
// least significant first, are the address as sent on the wire.
using SimAddress = std::uint64_t;

// idDigits: the identification number as up to 8 decimal digits (e.g. 12345678).
// manufacturer: three letters A-Z; anything else gives id 0.
SimAddress simAddress(std::uint32_t idDigits, const std::string &manufacturer, std::uint8_t version,
                      std::uint8_t medium);
// A gateway address: manufacturer QJX, medium 0x36.
SimAddress simGatewayAddress(std::uint32_t idDigits, std::uint8_t version = 0x01);
// The identification number of an address as 8 digits ("12345678").
std::string simIdText(SimAddress address);
// The address in the 16-character selection-mask form: id digits, manufacturer low and high
// byte, version, medium, e.g. "1234567858450136".
std::string simMaskText(SimAddress address);

struct SimWhitelistEntry {
    SimAddress address = 0;
    bool hasKey = false;
    std::array<std::uint8_t, 16> key{};
    int primaryAddress = -1;  // set by "01 7A a" while the meter is selected; -1 none
    // Reception since the entry was made (filled by the reception model).
    bool received = false;
    std::int8_t rssi = 0;
    double lastHeard = 0.0;  // simulation seconds
};

struct SimScanEntry {
    SimAddress address = 0;
    std::int8_t rssi = 0;
    bool encrypted = false;
    double lastHeard = 0.0;  // simulation seconds
};

struct SimGateway {
    SimAddress address = 0;  // manufacturer QJX, medium 0x36
    std::string firmware = "1.10.0";
    SimMode mode = SimMode::CT;
    bool rssiActive = false;  // ignored (kept false) below firmware 1.5.0
    bool ageActive = false;
    int primaryAddress = 0;  // 0..250, -1 none
    bool installationMode = false;
    std::vector<SimWhitelistEntry> whitelist;   // index i is slot 8 + i, at most 63
    std::vector<SimScanEntry> radioScanList;    // in order of first reception
};

struct SimMeter {
    SimAddress address = 0;
    SimMode mode = SimMode::T;  // S, T or C
    std::uint32_t intervalSeconds = 120;
    // Second of the first transmission, counted from when the meter is added (< 0: drawn from
    // the seed); the line keeps it as absolute simulation time.
    double phaseSeconds = -1.0;
    bool encrypted = false;
    std::array<std::uint8_t, 16> key{};
    // EN 13757-3 data records of its telegram: at most 200 bytes, 174 when encrypted
    std::vector<std::uint8_t> records;
};

// Which gateway hears which meter, at what base RSSI (each telegram varies by a few dBm).
struct SimLink {
    SimAddress meter = 0;
    SimAddress gateway = 0;
    int rssi = -70;
};

enum class SimFailureKind {
    None,
    NoAnswer,   // processes frames but never answers
    Garbled,    // answers with a bad checksum (an acknowledgement becomes an invalid byte)
    DropAck,    // processes commands but drops the acknowledgement
    Late,       // answers after lateMs (beyond the master's read timeout)
    NthTry,     // ignores a frame until it has been sent nth times in a row
    Dead,       // neither hears nor answers anything, radio included
    Echo,       // the whole line: the master's frames come back, one byte damaged (line only)
    Noise       // the whole line: random bytes reach the master all the time (line only)
};

struct SimFailure {
    SimFailureKind kind = SimFailureKind::None;
    double probability = 1.0;  // per frame, drawn from the seeded generator (not for NthTry/Dead)
    int nth = 2;
    int lateMs = 0;  // 0: the line's late-answer delay (SimLine::setLateAnswerMs)
};

// Parses "kind[,device=ID|MASK][,p=0.5][,n=3][,ms=500]" (kinds: none, noanswer, garbled,
// dropack, late, nth, dead, echo, noise). device absent: the whole line. Returns false and an error text.
bool simParseFailure(const std::string &spec, SimFailure &failure, std::string &deviceMask,
                     std::string &error);
const char *simFailureName(SimFailureKind kind);

struct SimJournalEvent {
    enum class Kind {
        MasterFrame,  // a complete frame from the master
        SlaveReply,   // bytes put on the line (after collisions and failures)
        Command,      // what a device did with a frame
        Garbage,      // bytes dropped while resynchronising
        Radio,        // a meter entered a radio scan list
        Note
    };
    Kind kind = Kind::Note;
    double time = 0.0;  // simulation seconds
    std::vector<std::uint8_t> bytes;
    SimAddress device = 0;  // for Command and Radio
    std::string effect;     // for Command, Radio and Note
    std::string toString() const;  // one readable line
};

}  // namespace sim
