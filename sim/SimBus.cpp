/*
 * Plays the slave side of an M-Bus line in memory: gateways, the radio meters in their whitelists,
 * and links that say who hears whom. handleFrame() takes one master frame, finds the devices it
 * addresses, lets hears() apply the configured failures, runs the command and collects the
 * answers. advance() moves the simulated clock and delivers radio telegrams into the scan lists
 * and whitelists, which later readouts report. Both append journal events to the caller's list.
 * Readout position, installation deadline and access number are kept per gateway address in
 * states_. Random draws come from one seeded generator, so the order of calls is part of a
 * reproducible run.
 */
#include "sim/SimBus.h"

#include "mbusdecode/MbusDecryption.h"
#include "mbuslink/mbus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace sim {

namespace {

// Entries per readout page. A full scan list page needs 2 + 20 * 8 = 162 address bytes, which fits
// the single length byte listPage() writes for that block.
constexpr int kRslPage = 20;
constexpr int kWlPage = 18;
// Slots are numbered from 8, so a full whitelist occupies slots 8 to 70.
constexpr int kWlMax = 63;
// In a meter reply, 12 header bytes, 200 record bytes and 8 bytes of RSSI and age make 220, which
// leaves pack() nothing to cut off.
constexpr std::size_t kMaxRecords = 200;
// An encrypted telegram travels in a container whose length is a text length (at most 191):
// 2F 2F and the records fill at most 11 blocks of 16 bytes.
constexpr std::size_t kMaxEncryptedRecords = 11 * 16 - 2;
// Measured on the simulated clock; starting installation mode again restarts the full time.
constexpr double kInstallationSeconds = 600.0;

// Splits the address lowest byte first, the order in which it travels in headers, lists and
// selections. An address whose low half is 0x12345678 starts with 78 56 34 12.
std::array<std::uint8_t, 8> addressBytes(SimAddress a)
{
    std::array<std::uint8_t, 8> b{};
    for (int i = 0; i < 8; ++i)
        b[i] = std::uint8_t(a >> (8 * i));
    return b;
}

// Secondary selection data against an address, wildcards as EN 13757-2 allows them.
bool selectionMatches(const std::uint8_t *sel, SimAddress address)
{
    const auto a = addressBytes(address);
    for (int i = 0; i < 4; ++i) {
        // The first four bytes are compared digit by digit, so F is a wildcard for one digit: F8
        // 56 34 12 accepts every identification number that reads 123456x8.
        for (int shift : {0, 4}) {
            const int want = (sel[i] >> shift) & 0x0F;
            if (want != 0x0F && want != ((a[i] >> shift) & 0x0F))
                return false;
        }
    }
    // The two manufacturer bytes are a wildcard only as the pair FF FF; a single FF is compared
    // literally.
    if (!(sel[4] == 0xFF && sel[5] == 0xFF) && (sel[4] != a[4] || sel[5] != a[5]))
        return false;
    if (sel[6] != 0xFF && sel[6] != a[6])
        return false;
    if (sel[7] != 0xFF && sel[7] != a[7])
        return false;
    return true;
}

// Accepts both letter cases and returns -1 for anything else, which callers have to test before
// shifting the value.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Arguments are passed as long, so format strings need the l length (%ld, %02lX). Text beyond 159
// characters is cut off, and arguments the format does not use are ignored.
std::string fmt(const char *f, long a, long b = 0, long c = 0)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

const char *modeName(SimMode m)
{
    switch (m) {
    case SimMode::S: return "S";
    case SimMode::T: return "T";
    case SimMode::C: return "C";
    case SimMode::CT: return "C&T";
    }
    return "?";
}

// The codes have gaps: 2 and 4 are refused. A byte from a command has to pass here before it is
// cast to SimMode, and normaliseGateway() tests modes set from outside the same way.
bool validModeCode(int code)
{
    return code == 1 || code == 3 || code == 5 || code == 6;
}

// Keeps link level plus jitter inside a signed byte: -127 - 3 gives -130 and is stored as -128
// instead of wrapping to a positive value.
std::int8_t clampRssi(int v)
{
    return std::int8_t(std::max(-128, std::min(127, v)));
}

void appendText(std::vector<std::uint8_t> &out, const std::string &text)
{
    // Plain-text VIFs and texts travel last character first.
    for (auto it = text.rbegin(); it != text.rend(); ++it)
        out.push_back(std::uint8_t(*it));
}

}  // namespace

// Compares versions number by number, so 1.10.0 ranks above 1.5.0. Missing parts count as 0, and a
// part ends at its first non-digit: "1.5" and "1.5.0-x" both read as 1.5.0, while an empty text
// reads as 0.0.0.
bool simFirmwareAtLeast(const std::string &firmware, int major, int minor, int patch)
{
    int v[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 3 && pos <= firmware.size(); ++i) {
        std::size_t end = firmware.find('.', pos);
        if (end == std::string::npos)
            end = firmware.size();
        long n = 0;
        for (std::size_t k = pos; k < end; ++k) {
            if (firmware[k] < '0' || firmware[k] > '9')
                break;
            // The cap keeps a long run of digits from overflowing; the loop may go on, but n stays
            // at one million.
            n = std::min(n * 10 + (firmware[k] - '0'), 1000000L);
        }
        v[i] = int(n);
        pos = end + 1;
    }
    return std::make_tuple(v[0], v[1], v[2]) >= std::make_tuple(major, minor, patch);
}

// A mask is 8 digits of identification number, optionally followed by 8 for manufacturer, version
// and medium. "1234FFFF" matches each number beginning with 1234. Another length or a non-hex
// character matches nothing.
bool simMaskMatches(const std::string &mask, SimAddress address)
{
    if (mask.size() != 8 && mask.size() != 16)
        return false;
    std::uint8_t sel[8];
    // Everything starts as a wildcard, so an 8-digit mask leaves manufacturer, version and medium
    // open.
    std::memset(sel, 0xFF, sizeof sel);
    for (int i = 0; i < 8; ++i) {
        const int v = hexValue(mask[std::size_t(i)]);
        if (v < 0)
            return false;
        // digit i (most significant first) lands in byte 3 - i/2, high nibble for even i
        const int byte = 3 - i / 2;
        const int shift = (i % 2 == 0) ? 4 : 0;
        sel[byte] = std::uint8_t((sel[byte] & ~(0x0F << shift)) | (v << shift));
    }
    // The second half goes into bytes 4 to 7 in written order, without the reversal used for the
    // identification number. Reading i + 1 stays in range because the length is 8 or 16.
    for (std::size_t i = 8; i < mask.size(); i += 2) {
        const int hi = hexValue(mask[i]), lo = hexValue(mask[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        sel[4 + (i - 8) / 2] = std::uint8_t(hi << 4 | lo);
    }
    return selectionMatches(sel, address);
}

// Gives the generator a defined start, so a bus that is never seeded still behaves the same in
// each run.
SimBus::SimBus()
{
    setSeed(1);
}

// Empties the model and sets the clock back to zero, but keeps the seed: the generator restarts
// from it, so the same steps after clear() draw the same numbers again.
void SimBus::clear()
{
    gateways_.clear();
    meters_.clear();
    links_.clear();
    states_.clear();
    meterAccess_.clear();
    selectedGateways_.clear();
    selectedMeters_.clear();
    nth_.clear();
    deviceFailures_.clear();
    lineFailure_ = SimFailure();
    pendingReceptions_.clear();
    clock_ = 0.0;
    rng_ = seed_ * 0x9E3779B97F4A7C15ull + 1;
}

// Restarts the generator at once. Meter phases that were already drawn stay as they are, so seed
// before adding meters if their random phases should follow the new seed.
void SimBus::setSeed(std::uint64_t seed)
{
    seed_ = seed;
    rng_ = seed * 0x9E3779B97F4A7C15ull + 1;
}

std::uint64_t SimBus::nextRandom()
{
    // splitmix64: the same numbers on every platform for the same seed
    std::uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Takes one draw per byte from the shared generator, so asking for noise shifts each later random
// decision.
std::vector<std::uint8_t> SimBus::noiseBytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (auto &b : bytes)
        b = std::uint8_t(nextRandom() >> 24);
    return bytes;
}

// The top 53 bits divided by 2^53 give a value from 0 up to but not including 1. hears() relies on
// that: probability 1 strikes each time and 0 not at all.
double SimBus::randomUnit()
{
    return double(nextRandom() >> 11) / double(1ull << 53);
}

// Stamps the event with the current simulated time. Callers pass device 0 when the event belongs
// to no particular device.
void SimBus::note(Events &events, SimAddress device, const std::string &effect) const
{
    SimJournalEvent e;
    e.kind = SimJournalEvent::Kind::Command;
    e.time = clock_;
    e.device = device;
    e.effect = effect;
    events.push_back(std::move(e));
}

// ---- model --------------------------------------------------------------------------------

void SimBus::normaliseGateway(SimGateway &g)
{
    // RSSI and age reporting exist from firmware 1.5.0 on, so older gateways have both switches
    // forced off whatever the caller set.
    if (!simFirmwareAtLeast(g.firmware, 1, 5, 0)) {
        g.rssiActive = false;
        g.ageActive = false;
    }
    if (g.whitelist.size() > std::size_t(kWlMax))
        g.whitelist.resize(kWlMax);
    // -1 stands for no primary address. It equals no address byte from a frame, so such a device
    // is reached by selection or broadcast only.
    if (g.primaryAddress > 250)
        g.primaryAddress = -1;
    for (auto &w : g.whitelist)
        if (w.primaryAddress > 250)
            w.primaryAddress = -1;
    if (!validModeCode(int(g.mode)))
        g.mode = SimMode::CT;
    // Installation mode switched from outside (scenario, test) runs like one started by command.
    auto st = states_.find(g.address);
    // A gateway without a states_ entry is skipped here. A negative installationUntil means no
    // period is running; one already running keeps its deadline and is not renewed by normalising
    // again.
    if (st != states_.end()) {
        if (g.installationMode && st->second.installationUntil < 0)
            startInstallation(g, st->second);
        else if (!g.installationMode)
            st->second.installationUntil = -1;
    }
    // Selections of meters that left the whitelist end with them.
    for (auto it = selectedMeters_.begin(); it != selectedMeters_.end();) {
        if (it->first == g.address &&
            std::none_of(g.whitelist.begin(), g.whitelist.end(),
                         [&](const SimWhitelistEntry &w) { return w.address == it->second; }))
            it = selectedMeters_.erase(it);
        else
            ++it;
    }
}

// A gateway with a known address is overwritten in place and keeps its index; its readout state
// starts over. If it arrives with installation mode on, early receptions are scheduled just for
// the links and meters present at that moment.
void SimBus::addGateway(const SimGateway &gateway)
{
    SimGateway g = gateway;
    if (auto *old = findGateway(g.address))
        *old = g;
    else
        gateways_.push_back(g);
    // The state has to exist before normaliseGateway() runs, which otherwise would not start an
    // installation mode set in the gateway.
    states_[g.address] = GatewayState();
    // Normalises the stored element, not the local copy, which is no longer used.
    normaliseGateway(*findGateway(g.address));
}

// Stores the meter with its phase turned into an absolute time of first transmission. With
// interval 60, phase 130 and the clock at 100, the remainder 10 plus 100 gives 110. A known
// address is replaced in place.
void SimBus::addMeter(const SimMeter &meter)
{
    SimMeter m = meter;
    // The interval is a divisor here and in advance(), so it must not be zero or negative.
    if (m.intervalSeconds < 1)
        m.intervalSeconds = 1;
    // C&T describes what a gateway listens to; a meter sends in one mode, so it becomes C.
    if (m.mode == SimMode::CT)
        m.mode = SimMode::C;
    // Records over the limit are cut at a byte position, not at a record boundary.
    const std::size_t maxRecords = m.encrypted ? kMaxEncryptedRecords : kMaxRecords;
    if (m.records.size() > maxRecords)
        m.records.resize(maxRecords);
    // The negated comparison catches NaN as well as negative values. The draw gives a whole second
    // from 0 to interval - 1.
    if (!(m.phaseSeconds >= 0.0))
        m.phaseSeconds = std::floor(randomUnit() * m.intervalSeconds);
    // Transmission times are counted from the moment the meter joins the line.
    m.phaseSeconds = std::fmod(m.phaseSeconds, double(m.intervalSeconds)) + clock_;
    if (auto *old = findMeter(m.address))
        *old = m;
    else
        meters_.push_back(m);
}

// Keeps one link per pair of meter and gateway; a second one replaces the first. Neither end needs
// to exist yet, because links are looked up by address when a telegram is sent.
void SimBus::addLink(const SimLink &link)
{
    for (auto &l : links_) {
        if (l.meter == link.meter && l.gateway == link.gateway) {
            l = link;
            return;
        }
    }
    links_.push_back(link);
}

// Selections and links go with the gateway, otherwise one added later under the same address would
// inherit them. Returns false, with nothing changed, for an unknown address.
bool SimBus::removeGateway(SimAddress address)
{
    const auto it = std::find_if(gateways_.begin(), gateways_.end(),
                                 [&](const SimGateway &g) { return g.address == address; });
    if (it == gateways_.end())
        return false;
    gateways_.erase(it);
    states_.erase(address);
    selectedGateways_.erase(address);
    for (auto s = selectedMeters_.begin(); s != selectedMeters_.end();)
        s = s->first == address ? selectedMeters_.erase(s) : std::next(s);
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [&](const SimLink &l) { return l.gateway == address; }),
                 links_.end());
    return true;
}

// Whitelist entries and selections naming the meter stay, since they belong to the gateways. Such
// a meter still answers through its gateway, but meterReply() then sends just the header.
bool SimBus::removeMeter(SimAddress address)
{
    const auto it = std::find_if(meters_.begin(), meters_.end(),
                                 [&](const SimMeter &m) { return m.address == address; });
    if (it == meters_.end())
        return false;
    meters_.erase(it);
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [&](const SimLink &l) { return l.meter == address; }),
                 links_.end());
    return true;
}

// The pointer leads into the vector, so it must not be kept across adding or removing a gateway.
SimGateway *SimBus::findGateway(SimAddress address)
{
    for (auto &g : gateways_)
        if (g.address == address)
            return &g;
    return nullptr;
}

// As with findGateway(), the pointer is valid only until meters_ changes.
SimMeter *SimBus::findMeter(SimAddress address)
{
    for (auto &m : meters_)
        if (m.address == address)
            return &m;
    return nullptr;
}

// Entries are appended and older ones for the same mask stay; failureFor() searches from the
// newest, so the latest setting wins.
void SimBus::setDeviceFailure(const std::string &mask, const SimFailure &failure)
{
    deviceFailures_.emplace_back(mask, failure);
}

// The repeat counters go too, so an NthTry failure set afterwards starts counting from the first
// frame.
void SimBus::clearFailures()
{
    deviceFailures_.clear();
    lineFailure_ = SimFailure();
    nth_.clear();
}

// The newest matching mask decides, and the line failure applies only where no mask matches. An
// entry of kind None therefore exempts a device from the line failure.
SimFailure SimBus::failureFor(SimAddress device) const
{
    for (auto it = deviceFailures_.rbegin(); it != deviceFailures_.rend(); ++it)
        if (simMaskMatches(it->first, device))
            return it->second;
    return lineFailure_;
}

bool SimBus::gatewayDead(const SimGateway &g) const
{
    return failureFor(g.address).kind == SimFailureKind::Dead;
}

// ---- entities -----------------------------------------------------------------------------

SimAddress SimBus::entityAddress(const Entity &e) const
{
    // An entity is a gateway index plus a meter address, with meter 0 meaning the gateway itself.
    // The index holds only while gateways_ is unchanged.
    return e.meter ? e.meter : gateways_[e.gateway].address;
}

// Lists each gateway followed by the meters in its whitelist, leaving out zero addresses and
// repeats within one list. A meter whitelisted by two gateways appears twice, so both answer for
// it, as both would on the line.
std::vector<SimBus::Entity> SimBus::allEntities() const
{
    std::vector<Entity> out;
    for (std::size_t i = 0; i < gateways_.size(); ++i) {
        out.push_back({i, 0});
        std::set<SimAddress> seen;
        for (const auto &w : gateways_[i].whitelist)
            if (w.address && seen.insert(w.address).second)
                out.push_back({i, w.address});
    }
    return out;
}

// Broadcasts reach all entities, the network layer address reaches the selected ones, and 0 to 250
// goes by primary address. Devices sharing a primary address are all returned, which is how
// colliding answers arise. 251 and 252 reach nobody.
std::vector<SimBus::Entity> SimBus::addressedEntities(std::uint8_t address) const
{
    std::vector<Entity> out;
    if (address == MBUS_ADDRESS_BROADCAST_REPLY || address == MBUS_ADDRESS_BROADCAST_NOREPLY)
        return allEntities();
    for (const auto &e : allEntities()) {
        if (address == MBUS_ADDRESS_NETWORK_LAYER) {
            if (isSelected(e))
                out.push_back(e);
        } else if (address <= 250 && primaryOf(e) == address) {
            out.push_back(e);
        }
    }
    return out;
}

// A meter's primary address is kept in the whitelist of the gateway that forwards it, so the same
// meter can have different ones behind two gateways.
int SimBus::primaryOf(const Entity &e) const
{
    const auto &g = gateways_[e.gateway];
    if (!e.meter)
        return g.primaryAddress;
    for (const auto &w : g.whitelist)
        if (w.address == e.meter)
            return w.primaryAddress;
    return -1;
}

// Meter selections are keyed by gateway and meter together: selecting a meter behind one gateway
// says nothing about the same meter behind another.
bool SimBus::isSelected(const Entity &e) const
{
    const SimAddress gw = gateways_[e.gateway].address;
    return e.meter ? selectedMeters_.count({gw, e.meter}) > 0 : selectedGateways_.count(gw) > 0;
}

void SimBus::setSelected(const Entity &e, bool on)
{
    const SimAddress gw = gateways_[e.gateway].address;
    if (e.meter) {
        if (on)
            selectedMeters_.insert({gw, e.meter});
        else
            selectedMeters_.erase({gw, e.meter});
    } else {
        if (on)
            selectedGateways_.insert(gw);
        else
            selectedGateways_.erase(gw);
    }
}

// Decides whether a frame reaches an entity and what happens to its answer. False means the frame
// was not received and must change nothing. True with a fault means the command is carried out and
// only the answer suffers, so a master that repeats it meets a device that has already acted.
bool SimBus::hears(const Entity &e, const std::vector<std::uint8_t> &raw, Fault &fault, int &lateMs)
{
    fault = Fault::None;
    lateMs = 0;
    const auto &g = gateways_[e.gateway];
    // A dead gateway silences its meters too, before any failure set for the meter itself is
    // looked at.
    if (gatewayDead(g))
        return false;
    const SimAddress device = entityAddress(e);
    SimFailure f = failureFor(device);
    // A meter without a failure of its own takes over that of its gateway, since its answers come
    // through it.
    if (e.meter && f.kind == SimFailureKind::None)
        f = failureFor(g.address);
    switch (f.kind) {
    case SimFailureKind::None:
    case SimFailureKind::Echo:  // properties of the line, not of the slaves
    case SimFailureKind::Noise:
        return true;
    case SimFailureKind::Dead:
        return false;
    // Counts identical frames in a row per device. With nth = 3 the first two are lost and the
    // third is heard; a different frame in between starts again at 1.
    case SimFailureKind::NthTry: {
        auto &c = nth_[device];
        if (c.frame == raw) {
            ++c.count;
        } else {
            c.frame = raw;
            c.count = 1;
        }
        if (c.count < f.nth)
            return false;
        // Emptying the stored frame makes the next one count as new, so the same request has to be
        // repeated nth times again.
        c.frame.clear();
        c.count = 0;
        return true;
    }
    default:
        break;
    }
    // The draw is made per entity and only for the kinds that get this far, so configuring a
    // failure changes the random sequence that follows.
    if (randomUnit() >= f.probability)
        return true;
    switch (f.kind) {
    case SimFailureKind::NoAnswer: fault = Fault::NoAnswer; break;
    case SimFailureKind::Garbled: fault = Fault::Garbled; break;
    case SimFailureKind::DropAck: fault = Fault::DropAck; break;
    case SimFailureKind::Late:
        fault = Fault::Late;
        // A failure without its own delay uses the default of the bus.
        lateMs = f.lateMs > 0 ? f.lateMs : lateMs_;
        break;
    default: break;
    }
    return true;
}

// ---- frames -------------------------------------------------------------------------------

std::vector<SimAnswer> SimBus::handleFrame(const mbus_frame &frame, const std::vector<std::uint8_t> &raw,
                                           Events &events)
{
    std::vector<SimAnswer> answers;
    // Acknowledgements and frames without the master-to-slave bit come from slaves; treating them
    // as requests would make devices answer each other.
    if (frame.type == MBUS_FRAME_TYPE_ACK || !(frame.control & MBUS_CONTROL_MASK_DIR_M2S)) {
        note(events, 0, "ignored: not a master frame");
        return answers;
    }
    const std::uint8_t c = frame.control;
    const std::uint8_t a = frame.address;
    // Masks out the FCB and FCV bits, so 5B and 7B both become 4B and are handled as the same
    // request.
    const int function = c & 0x4F;
    // On the no-reply broadcast devices still carry out the command; only the answers are left
    // out.
    const bool answer = a != MBUS_ADDRESS_BROADCAST_NOREPLY;

    // Applies the fault to a finished answer. By the time it runs the command has taken effect, so
    // nothing here may touch the model.
    auto reply = [&](const Entity &e, std::vector<std::uint8_t> bytes, Fault fault, int lateMs) {
        const SimAddress device = entityAddress(e);
        if (!answer)
            return;
        switch (fault) {
        case Fault::NoAnswer:
            note(events, device, "failure noanswer: answer withheld");
            return;
        case Fault::DropAck:
            // Only the single-byte acknowledgement is dropped; a data answer under the same
            // failure goes out unchanged.
            if (bytes.size() == 1) {
                note(events, device, "failure dropack: acknowledgement dropped");
                return;
            }
            break;
        case Fault::Garbled:
            // An acknowledgement has no checksum, so E5 becomes E4, which is no valid answer. In a
            // longer frame the checksum is the byte before the stop byte.
            if (bytes.size() == 1)
                bytes[0] = 0xE4;
            else if (bytes.size() >= 2)
                bytes[bytes.size() - 2] ^= 0x5A;  // checksum
            note(events, device, "failure garbled: checksum spoilt");
            break;
        case Fault::Late:
            note(events, device, fmt("failure late: answer after %ld ms", lateMs));
            break;
        case Fault::None:
            break;
        }
        answers.push_back({device, std::move(bytes), fault == Fault::Late ? lateMs : 0});
    };

    if (frame.type == MBUS_FRAME_TYPE_SHORT) {
        const bool nke = c == MBUS_CONTROL_MASK_SND_NKE;
        const bool ud2 = function == 0x4B;
        const bool ud1 = function == 0x4A;
        if (!nke && !ud2 && !ud1) {
            note(events, 0, fmt("ignored: control %02lX", c));
            return answers;
        }
        // The list is a copy made before the loop, so deselecting devices inside it does not
        // change who is visited.
        for (const auto &e : addressedEntities(a)) {
            Fault fault;
            int lateMs;
            if (!hears(e, raw, fault, lateMs))
                continue;
            const SimAddress device = entityAddress(e);
            if (nke) {
                // Marks the link as reset: the next REQ_UD2 starts at page 0 and takes either
                // state of the frame count bit.
                if (!e.meter)
                    states_[gateways_[e.gateway].address].fresh = true;
                std::string effect = "SND_NKE: link reset";
                // A link reset sent to the selected devices or to all of them also ends the
                // selection; one sent to a primary address leaves it alone.
                if (a == MBUS_ADDRESS_NETWORK_LAYER || a == MBUS_ADDRESS_BROADCAST_NOREPLY ||
                    a == MBUS_ADDRESS_BROADCAST_REPLY) {
                    if (isSelected(e))
                        effect += ", deselected";
                    setSelected(e, false);
                }
                note(events, device, effect);
                reply(e, {MBUS_FRAME_ACK_START}, fault, lateMs);
            } else if (ud1) {
                // A bare acknowledgement is the answer of a device that has no class 1 data to
                // offer.
                note(events, device, "REQ_UD1: no class 1 data");
                reply(e, {MBUS_FRAME_ACK_START}, fault, lateMs);
            } else {
                auto bytes = reqUd2(e, (c & MBUS_CONTROL_MASK_FCB) != 0, (c & MBUS_CONTROL_MASK_FCV) != 0,
                                    events);
                reply(e, std::move(bytes), fault, lateMs);
            }
        }
        return answers;
    }

    // long or control frame
    if (function != 0x43) {
        note(events, 0, fmt("ignored: control %02lX in a long frame", c));
        return answers;
    }
    // Selection has to look at all entities, not just the addressed ones, because a device to be
    // selected is usually not selected yet.
    if (frame.control_information == MBUS_CONTROL_INFO_SELECT_SLAVE && a == MBUS_ADDRESS_NETWORK_LAYER) {
        // selectionMatches() reads eight bytes; more than that is accepted and the rest ignored.
        if (frame.data_size < 8) {
            note(events, 0, "ignored: selection shorter than 8 bytes");
            return answers;
        }
        for (const auto &e : allEntities()) {
            Fault fault;
            int lateMs;
            if (!hears(e, raw, fault, lateMs))
                continue;
            const SimAddress device = entityAddress(e);
            // With wildcards several devices can match, and each acknowledges. A device that
            // misses the frame through a failure keeps its previous selection, because hears()
            // skipped it above.
            if (selectionMatches(frame.data, device)) {
                setSelected(e, true);
                if (!e.meter)
                    states_[device].fresh = true;
                note(events, device, e.meter ? "selected (meter through gateway " +
                                                   simIdText(gateways_[e.gateway].address) + ")"
                                             : std::string("selected"));
                reply(e, {MBUS_FRAME_ACK_START}, fault, lateMs);
            } else if (isSelected(e)) {
                // Selecting one device releases the others without an answer, so later requests to
                // the network layer address reach the new match alone.
                setSelected(e, false);
                note(events, device, "deselected");
            }
        }
        return answers;
    }
    for (const auto &e : addressedEntities(a)) {
        Fault fault;
        int lateMs;
        if (!hears(e, raw, fault, lateMs))
            continue;
        if (e.meter) {
            meterCommand(e, frame, events);
        } else {
            auto &g = gateways_[e.gateway];
            gatewayCommand(g, states_[g.address], frame, events);
        }
        // The acknowledgement confirms reception of the frame, not success: it is also sent when
        // the command was ignored as unknown or malformed.
        reply(e, {MBUS_FRAME_ACK_START}, fault, lateMs);
    }
    return answers;
}

// Turns installation mode on or renews it, and schedules an early reception for the linked meters
// whose mode the gateway hears. Returns the number newly scheduled, so a quick renewal can return
// 0 although meters are in range.
int SimBus::startInstallation(SimGateway &g, GatewayState &st)
{
    g.installationMode = true;
    st.installationUntil = clock_ + kInstallationSeconds;
    int scheduled = 0;
    for (const auto &l : links_) {
        if (l.gateway != g.address)
            continue;
        const SimMeter *m = findMeter(l.meter);
        if (!m || !gatewayHearsMode(g, m->mode))
            continue;
        // One waiting reception per meter and gateway is enough; without this check each renewal
        // would add another.
        const bool pending = std::any_of(pendingReceptions_.begin(), pendingReceptions_.end(), [&](const auto &p) {
            return std::get<1>(p) == l.meter && std::get<2>(p) == g.address;
        });
        if (!pending) {
            // Falls 1, 2, 3 or 4 seconds after the start, since the draw modulo 4 gives 0 to 3.
            pendingReceptions_.emplace_back(clock_ + 1.0 + double(nextRandom() % 4), l.meter, g.address);
            ++scheduled;
        }
    }
    return scheduled;
}

// An application reset chooses what the next readout delivers or runs a one-off action; sent data
// records change settings and the whitelist. Anything else is journalled and ignored.
void SimBus::gatewayCommand(SimGateway &g, GatewayState &st, const mbus_frame &frame, Events &events)
{
    // Set before the command is examined, so even an ignored one sends the following readout back
    // to page 0.
    st.fresh = true;
    const std::uint8_t ci = frame.control_information;
    if (ci == MBUS_CONTROL_INFO_APPLICATION_RESET) {
        if (frame.data_size < 3) {
            st.readout = Readout::State;
            note(events, g.address, "application reset: state readout");
            return;
        }
        // The slot is built from the low halves of two bytes, the first being the lower part: 08
        // 01 gives 8 + 16 = 24.
        const int slot = (frame.data[0] & 0x0F) | ((frame.data[1] & 0x0F) << 4);
        const int code = frame.data[2];
        switch (code) {
        case 0x10:
            st.readout = Readout::RadioScanList;
            note(events, g.address, fmt("radio scan list readout selected (%ld entries)", long(g.radioScanList.size())));
            break;
        case 0x20:
            g.radioScanList.clear();
            note(events, g.address, "radio scan list emptied");
            break;
        case 0x30:
            st.readout = Readout::Whitelist;
            note(events, g.address, fmt("whitelist readout selected (%ld entries)", long(g.whitelist.size())));
            break;
        case 0x40:
            g.whitelist.clear();
            // Also ends the selection of the meters that were just removed.
            normaliseGateway(g);
            note(events, g.address, "whitelist and keys emptied");
            break;
        case 0x50:
            st.readout = Readout::MeterInfo;
            st.meterInfoSlot = slot;
            note(events, g.address, fmt("meter information of slot %ld selected", slot));
            break;
        case 0x60: {
            st.readout = Readout::State;
            // Read before startInstallation(), which sets the flag and would make each start look
            // like a renewal.
            const bool already = g.installationMode;
            const int scheduled = startInstallation(g, st);
            note(events, g.address,
                 std::string("state readout selected, installation mode ") + (already ? "renewed" : "on") +
                     fmt(" (%ld meters in range)", scheduled));
            break;
        }
        default:
            note(events, g.address, fmt("ignored: unknown command %02lX", code));
            break;
        }
        return;
    }
    if (ci != MBUS_CONTROL_INFO_DATA_SEND) {
        note(events, g.address, fmt("ignored: CI %02lX", ci));
        return;
    }
    mbus_data_record *records = nullptr;
    std::size_t count = 0;
    // Parsing comes first for the whole frame, so a malformed one changes nothing instead of being
    // applied halfway.
    if (mbus_data_records_parse(frame.data, frame.data_size, &records, &count, nullptr) != 0) {
        note(events, g.address, "ignored: malformed data records");
        return;
    }
    const bool newFirmware = simFirmwareAtLeast(g.firmware, 1, 5, 0);
    // Records take effect in order, so a single frame can add a meter at a new slot and store its
    // key in the next record.
    for (mbus_data_record *r = records; r; r = r->next) {
        const auto &dib = r->drh.dib;
        const auto &vib = r->drh.vib;
        const int dataField = dib.dif & MBUS_DIB_DIF_DATA;
        if ((vib.vif & 0x7F) == MBUS_DIB_VIF_PLAIN_TEXT && std::strcmp(vib.custom_vif, "wMBus-Mode") == 0 &&
            r->data_len >= 1) {
            const int code = r->data[r->data_len - 1];
            if (validModeCode(code)) {
                g.mode = SimMode(code);
                note(events, g.address, std::string("mode set to ") + modeName(g.mode));
            } else {
                note(events, g.address, fmt("ignored: unknown mode code %ld", code));
            }
        } else if (dib.dif == 0x00 && vib.vif == 0xFD && vib.nvife >= 2 && vib.vife[0] == 0xF1) {
            if (!newFirmware) {
                note(events, g.address, "ignored: RSSI switch (firmware below 1.5.0)");
            } else if (vib.vife[1] == 0x0C || vib.vife[1] == 0x0D) {
                // Action 0C switches on and 0D switches off; the record itself carries no data.
                g.rssiActive = vib.vife[1] == 0x0C;
                note(events, g.address, g.rssiActive ? "RSSI reporting on" : "RSSI reporting off");
            } else {
                note(events, g.address, fmt("ignored: RSSI action %02lX", vib.vife[1]));
            }
        } else if (dib.dif == 0x00 && vib.vif == 0xF4 && vib.nvife >= 1) {
            if (!newFirmware) {
                note(events, g.address, "ignored: age switch (firmware below 1.5.0)");
            } else if (vib.vife[0] == 0x0C || vib.vife[0] == 0x0D) {
                g.ageActive = vib.vife[0] == 0x0C;
                note(events, g.address, g.ageActive ? "age reporting on" : "age reporting off");
            } else {
                note(events, g.address, fmt("ignored: age action %02lX", vib.vife[0]));
            }
        } else if (dib.ndife == 0 && vib.vif == 0x7A && dataField == 0x01 && r->data_len == 1) {
            const int address = r->data[0];
            // Values from 251 up are reserved for selection and broadcasts, so no device may take
            // one as its own.
            if (address <= 250) {
                g.primaryAddress = address;
                note(events, g.address, fmt("primary address set to %ld", address));
            } else {
                note(events, g.address, fmt("ignored: primary address %ld", address));
            }
        } else if (dib.ndife >= 1 && (vib.vif == 0xF9 || vib.vif == 0xFD) && vib.nvife >= 1) {
            // Storage number = slot: DIF bit 6, then four bits per DIFE.
            long slot = (dib.dif >> 6) & 1;
            // Slot 9 arrives as DIF 47 with DIFE 04: bit 6 gives 1, and 4 shifted left by 1 adds
            // 8. Four DIFEs are read at most.
            for (std::size_t i = 0; i < dib.ndife && i < 4; ++i)
                slot |= long(dib.dife[i] & 0x0F) << (1 + 4 * i);
            // Taken anew for each record, because an earlier record in the same frame may have
            // added or deleted entries.
            const long entries = long(g.whitelist.size());
            if (vib.vif == 0xF9 && vib.vife[0] == 0x00 && dataField == 0x07 && r->data_len == 8) {
                SimAddress address = 0;
                // Rebuilds the address from bytes sent lowest first, the reverse of
                // addressBytes().
                for (int i = 7; i >= 0; --i)
                    address = (address << 8) | r->data[i];
                // Slots have no gaps. With two entries, slots 8 and 9 are replaced, 10 appends,
                // and 11 or above is refused.
                if (slot < 8 || slot > entries + 8) {
                    note(events, g.address, fmt("ignored: add at slot %ld with %ld entries", slot, entries));
                } else if (slot == entries + 8) {
                    if (entries >= kWlMax) {
                        note(events, g.address, fmt("ignored: add at slot %ld, whitelist full", slot));
                    } else {
                        SimWhitelistEntry w;
                        w.address = address;
                        g.whitelist.push_back(w);
                        note(events, g.address, "whitelist entry added at slot " + std::to_string(slot) + ": " +
                                                    simMaskText(address));
                    }
                } else {
                    SimWhitelistEntry w;
                    w.address = address;
                    // The whole entry is exchanged, so key, primary address and reception data of
                    // the former meter do not carry over to the new one.
                    g.whitelist[std::size_t(slot - 8)] = w;
                    // Ends the selection of the meter that was replaced, unless it still stands in
                    // another slot.
                    normaliseGateway(g);
                    note(events, g.address, "whitelist entry replaced at slot " + std::to_string(slot) + ": " +
                                                simMaskText(address) + " (key dropped)");
                }
            } else if (vib.vif == 0xF9 && vib.vife[0] == 0x07) {
                if (slot < 8 || slot >= entries + 8) {
                    note(events, g.address, fmt("ignored: delete of empty slot %ld", slot));
                } else {
                    const std::size_t idx = std::size_t(slot - 8);
                    const SimAddress removed = g.whitelist[idx].address;
                    const long highest = entries + 7;
                    // The last entry fills the hole, so slots stay contiguous but one number
                    // changes: with slots 8 to 12 in use, deleting 9 moves 12 into it. Deleting
                    // several by number works from the highest slot down.
                    if (idx + 1 != g.whitelist.size())
                        g.whitelist[idx] = g.whitelist.back();
                    g.whitelist.pop_back();
                    normaliseGateway(g);
                    note(events, g.address,
                         "whitelist entry deleted at slot " + std::to_string(slot) + ": " + simMaskText(removed) +
                             (slot == highest ? std::string()
                                              : ", slot " + std::to_string(highest) + " moved into it"));
                }
            } else if (vib.vif == 0xFD && vib.nvife >= 2 && vib.vife[0] == 0x99 && vib.vife[1] == 0x00 &&
                       dataField == MBUS_DIB_DIF_VARIABLE_LENGTH) {
                if (slot < 8 || slot >= entries + 8) {
                    note(events, g.address, fmt("ignored: key for empty slot %ld", slot));
                } else if (r->data_len != 16) {
                    note(events, g.address, fmt("ignored: key of %ld bytes for slot %ld", long(r->data_len), slot));
                } else {
                    // The key is stored without being compared to the meter's; a wrong one shows
                    // up later as an unopened container in meterReply().
                    auto &w = g.whitelist[std::size_t(slot - 8)];
                    std::copy(r->data, r->data + 16, w.key.begin());
                    w.hasKey = true;
                    note(events, g.address, fmt("key stored for slot %ld", slot));
                }
            } else {
                note(events, g.address, fmt("ignored: record with DIF %02lX VIF %02lX", dib.dif, vib.vif));
            }
        } else {
            note(events, g.address, fmt("ignored: record with DIF %02lX VIF %02lX", dib.dif, vib.vif));
        }
    }
    // The record list belongs to this method from the successful parse on, so the loop must not
    // return early.
    mbus_data_record_free(records);
}

// A meter takes just one setting through its gateway, the primary address. It is written to the
// whitelist of that gateway and does not affect the same meter behind another one.
void SimBus::meterCommand(const Entity &e, const mbus_frame &frame, Events &events)
{
    auto &g = gateways_[e.gateway];
    if (frame.control_information != MBUS_CONTROL_INFO_DATA_SEND) {
        note(events, e.meter, fmt("ignored: CI %02lX to a meter", frame.control_information));
        return;
    }
    mbus_data_record *records = nullptr;
    std::size_t count = 0;
    if (mbus_data_records_parse(frame.data, frame.data_size, &records, &count, nullptr) != 0) {
        note(events, e.meter, "ignored: malformed data records");
        return;
    }
    for (mbus_data_record *r = records; r; r = r->next) {
        const auto &dib = r->drh.dib;
        // An address above 250 fails this condition too and is journalled as an ignored record.
        if (dib.ndife == 0 && r->drh.vib.vif == 0x7A && (dib.dif & 0x0F) == 0x01 && r->data_len == 1 &&
            r->data[0] <= 250) {
            // Updates all entries with this address, since a whitelist can hold the same meter
            // twice.
            for (auto &w : g.whitelist)
                if (w.address == e.meter)
                    w.primaryAddress = r->data[0];
            note(events, e.meter, fmt("primary address set to %ld", r->data[0]));
        } else {
            note(events, e.meter, fmt("ignored: record with DIF %02lX VIF %02lX", dib.dif, r->drh.vib.vif));
        }
    }
    // As in gatewayCommand(), this is where the parsed list is released after the loop.
    mbus_data_record_free(records);
}

// ---- replies ------------------------------------------------------------------------------

std::vector<std::uint8_t> SimBus::pack(std::uint8_t address, const std::vector<std::uint8_t> &data) const
{
    mbus_frame f;
    // Clears the fields not set below, which would otherwise hold stack contents.
    std::memset(&f, 0, sizeof f);
    f.type = MBUS_FRAME_TYPE_LONG;
    f.control = MBUS_CONTROL_MASK_RSP_UD;
    f.address = address;
    f.control_information = MBUS_CONTROL_INFO_RESP_VARIABLE;
    // Data beyond the frame's capacity is cut off rather than refused; the page sizes and record
    // limits above are there to stay below it.
    f.data_size = std::min(data.size(), std::size_t(MBUS_FRAME_DATA_LENGTH));
    std::memcpy(f.data, data.data(), f.data_size);
    unsigned char buf[MBUS_FRAME_MAX_LENGTH + 8];
    const int n = mbus_frame_pack(&f, buf, sizeof buf);
    // If packing fails, the result is an empty vector.
    if (n <= 0)
        return {};
    return std::vector<std::uint8_t>(buf, buf + n);
}

std::vector<std::uint8_t> SimBus::gatewayHeader(const SimGateway &g, GatewayState &st) const
{
    const auto a = addressBytes(g.address);
    std::vector<std::uint8_t> h(a.begin(), a.end());
    // The access number goes up with each readout, also when the same page is repeated, and is the
    // reason the state is passed in as changeable.
    h.push_back(st.accessNo++);
    h.push_back(0x00);  // status
    h.push_back(0x00);  // signature
    h.push_back(0x00);
    return h;
}

std::vector<std::uint8_t> SimBus::stateRecords(const SimGateway &g) const
{
    std::vector<std::uint8_t> r;
    // DIF 01 announces a one-byte value and 7C a plain-text unit, followed by the text length: 0A
    // for the 10 characters of wMBus-Mode. Length and text have to be changed together.
    r.insert(r.end(), {0x01, 0x7C, 0x0A});
    appendText(r, "wMBus-Mode");
    r.push_back(std::uint8_t(g.mode));
    r.insert(r.end(), {0x02, 0x7C, 0x0B});
    appendText(r, "RSL-Entries");
    // The record has two bytes for the count, so a longer list is reported as 65535 instead of
    // wrapping.
    const auto rsl = std::min<std::size_t>(g.radioScanList.size(), 0xFFFF);
    r.push_back(std::uint8_t(rsl));
    r.push_back(std::uint8_t(rsl >> 8));
    r.insert(r.end(), {0x01, 0x7C, 0x0A});
    appendText(r, "WL-Entries");
    // One byte is enough because whitelists are held to kWlMax entries.
    r.push_back(std::uint8_t(g.whitelist.size()));
    // Limits the text so that its length fits the length byte and the rest of the frame.
    const std::string fw = g.firmware.substr(0, 32);
    r.insert(r.end(), {0x0D, 0xFD, 0x0E, std::uint8_t(fw.size())});
    appendText(r, fw);
    // These records carry no data; their presence means on, and a switch that is off is simply
    // left out.
    if (simFirmwareAtLeast(g.firmware, 1, 5, 0)) {
        if (g.rssiActive)
            r.insert(r.end(), {0x00, 0xFD, 0x71});
        if (g.ageActive)
            r.insert(r.end(), {0x00, 0x74});
    }
    return r;
}

// Builds one page, counted from 0, as parallel blocks: addresses, then RSSI or the key flag, and
// for the scan list also the encryption flag. last tells reqUd2() whether another page follows.
std::vector<std::uint8_t> SimBus::listPage(const SimGateway &g, Readout which, int page, bool &last) const
{
    const bool rsl = which == Readout::RadioScanList;
    const int per = rsl ? kRslPage : kWlPage;
    const int n = int(rsl ? g.radioScanList.size() : g.whitelist.size());
    // Rounds up: 41 scan entries make 3 pages, the last with one entry. An empty list still has
    // one page, so there is something to answer with.
    const int pages = std::max(1, (n + per - 1) / per);
    last = page >= pages - 1;
    // If the list shrank between two requests, a page past its end comes out with zero entries
    // instead of reading beyond the list.
    const int first = std::min(n, page * per);
    const int k = std::min(per, n - first);
    // Each block starts with page number and entry count, so the blocks of one page can be matched
    // to each other.
    std::vector<std::uint8_t> addresses{std::uint8_t(page), std::uint8_t(k)};
    std::vector<std::uint8_t> second{std::uint8_t(page), std::uint8_t(k)};
    std::vector<std::uint8_t> third{std::uint8_t(page), std::uint8_t(k)};
    // All blocks are filled in the same pass, so position n refers to the same entry in each. Page
    // 1 of 41 scan entries runs from index 39 down to 20.
    for (int i = first + k - 1; i >= first; --i) {  // highest slot first
        SimAddress address;
        if (rsl) {
            const auto &e = g.radioScanList[std::size_t(i)];
            address = e.address;
            second.push_back(std::uint8_t(e.rssi));
            third.push_back(e.encrypted ? 1 : 0);
        } else {
            const auto &e = g.whitelist[std::size_t(i)];
            address = e.address;
            second.push_back(e.hasKey ? 1 : 0);
        }
        const auto b = addressBytes(address);
        addresses.insert(addresses.end(), b.begin(), b.end());
    }
    std::vector<std::uint8_t> r{0x0D, 0x79, std::uint8_t(addresses.size())};
    r.insert(r.end(), addresses.begin(), addresses.end());
    r.insert(r.end(), {0x0D, 0xFD, 0x71, std::uint8_t(second.size())});
    r.insert(r.end(), second.begin(), second.end());
    if (rsl) {
        r.insert(r.end(), {0x0D, 0xFD, 0x3A, std::uint8_t(third.size())});
        r.insert(r.end(), third.begin(), third.end());
    }
    // This DIF tells the master to ask again with the frame count bit toggled; without it the
    // readout would end here.
    if (!last)
        r.push_back(MBUS_DIB_DIF_MORE_RECORDS_FOLLOW);
    return r;
}

// Returns no records when the slot is empty or its meter has not been heard since it was entered;
// the readout then consists of the header alone.
std::vector<std::uint8_t> SimBus::meterInfoRecords(const SimGateway &g, int slot) const
{
    if (slot < 8 || slot >= 8 + int(g.whitelist.size()))
        return {};
    const auto &w = g.whitelist[std::size_t(slot - 8)];
    if (!w.received)
        return {};
    // Whole seconds, held between 0 and 65535 to fit two bytes. An age of 300 is sent as 2C 01.
    const auto age = long(std::min(65535.0, std::max(0.0, std::floor(clock_ - w.lastHeard))));
    return {0x01, 0xFD, 0x71, std::uint8_t(w.rssi), 0x02, 0x74, std::uint8_t(age), std::uint8_t(age >> 8)};
}

// Composes what the gateway forwards for a meter: header, then its records in clear or an
// encrypted container, then RSSI and age if switched on. what receives the wording for the
// journal.
std::vector<std::uint8_t> SimBus::meterReply(const Entity &e, std::string &what) const
{
    const auto &g = gateways_[e.gateway];
    const SimWhitelistEntry *w = nullptr;
    for (const auto &x : g.whitelist)
        if (x.address == e.meter) {
            w = &x;
            break;
        }
    const auto a = addressBytes(e.meter);
    std::vector<std::uint8_t> data(a.begin(), a.end());
    const auto acc = meterAccess_.find(e.meter);
    // This is the access number of the meter, counted in advance(), not that of the gateway. It
    // has to be in place before encryption, because the IV is taken from this header.
    data.insert(data.end(), {acc == meterAccess_.end() ? std::uint8_t(0) : acc->second, 0x00, 0x00, 0x00});
    const SimMeter *m = nullptr;
    for (const auto &x : meters_)
        if (x.address == e.meter)
            m = &x;
    // The gateway knows the meter but has nothing to pass on, so it answers with the bare header
    // rather than staying silent.
    if (!w || !w->received || !m) {
        what = "nothing received yet";
        // A device without a primary address (-1) answers with address 0.
        return pack(std::uint8_t(std::max(0, primaryOf(e))), data);
    }
    // The records go out in clear if the meter does not encrypt or the stored key equals the
    // meter's; the comparison replaces a real decryption.
    if (!m->encrypted || (w->hasKey && w->key == m->key)) {
        what = m->encrypted ? "data (decrypted)" : "data";
        data.insert(data.end(), m->records.begin(), m->records.end());
    } else {
        what = w->hasKey ? "container (wrong key)" : "container (no key)";
        // The meter's telegram as the meter encrypted it (mode 5), forwarded unopened.
        MbusAesKey key;
        std::memcpy(key.bytes, m->key.data(), sizeof key.bytes);
        const std::vector<std::uint8_t> cipher = mbusMode5Encrypt(key, mbusMode5Iv(data.data()), m->records);
        data.insert(data.end(), {0x0D, 0xFD, 0x3B, std::uint8_t(cipher.size())});
        data.insert(data.end(), cipher.begin(), cipher.end());
    }
    // Added by the gateway itself, so these records stay readable even behind a container that
    // could not be opened.
    if (simFirmwareAtLeast(g.firmware, 1, 5, 0)) {
        if (g.rssiActive)
            data.insert(data.end(), {0x01, 0xFD, 0x71, std::uint8_t(w->rssi)});
        if (g.ageActive) {
            const auto age = long(std::min(65535.0, std::max(0.0, std::floor(clock_ - w->lastHeard))));
            data.insert(data.end(), {0x02, 0x74, std::uint8_t(age), std::uint8_t(age >> 8)});
        }
    }
    return pack(std::uint8_t(std::max(0, primaryOf(e))), data);
}

// Answers a data request. For gateways the frame count bit drives paging: a toggled bit confirms
// the previous answer and moves on, an unchanged one repeats it. With 40 scan entries, requests
// after a command give page 0, page 1 and then the state readout.
std::vector<std::uint8_t> SimBus::reqUd2(const Entity &e, bool fcb, bool fcv, Events &events)
{
    if (e.meter) {
        std::string what;
        const auto bytes = meterReply(e, what);
        note(events, e.meter, "REQ_UD2 through gateway " + simIdText(gateways_[e.gateway].address) + ": " + what);
        return bytes;
    }
    auto &g = gateways_[e.gateway];
    auto &st = states_[g.address];
    // The first request after a reset or command has no previous answer to confirm, so the bit is
    // not compared.
    if (st.fresh) {
        st.page = 0;
        st.fresh = false;
    } else if (fcv && fcb != st.lastFcb) {
        bool last = true;
        // Called only to learn whether the page already sent was the last; the records it returns
        // are dropped.
        if (st.readout == Readout::RadioScanList || st.readout == Readout::Whitelist)
            listPage(g, st.readout, st.page, last);
        // After the last page the readout falls back to the state. The other readouts have a
        // single page, so last stays true for them.
        if (last) {
            st.readout = Readout::State;
            st.page = 0;
        } else {
            ++st.page;
        }
    }
    // Remembered only when the master marks the bit as valid, and only after the comparison above;
    // requests without FCV repeat the current page.
    if (fcv)
        st.lastFcb = fcb;
    std::vector<std::uint8_t> data = gatewayHeader(g, st);
    std::vector<std::uint8_t> records;
    std::string what;
    switch (st.readout) {
    case Readout::State:
        records = stateRecords(g);
        what = "state";
        break;
    case Readout::RadioScanList:
    case Readout::Whitelist: {
        bool last = true;
        records = listPage(g, st.readout, st.page, last);
        const int n = int(st.readout == Readout::RadioScanList ? g.radioScanList.size() : g.whitelist.size());
        const int per = st.readout == Readout::RadioScanList ? kRslPage : kWlPage;
        // Pages count from 0 inside and from 1 in the journal.
        what = fmt(st.readout == Readout::RadioScanList ? "radio scan list page %ld of %ld"
                                                        : "whitelist page %ld of %ld",
                   st.page + 1, std::max(1, (n + per - 1) / per));
        break;
    }
    case Readout::MeterInfo:
        records = meterInfoRecords(g, st.meterInfoSlot);
        what = fmt("meter information of slot %ld", st.meterInfoSlot) + (records.empty() ? " (empty)" : "");
        break;
    }
    data.insert(data.end(), records.begin(), records.end());
    note(events, g.address, "REQ_UD2: " + what);
    return pack(std::uint8_t(std::max(0, g.primaryAddress)), data);
}

// ---- radio --------------------------------------------------------------------------------

bool SimBus::gatewayHearsMode(const SimGateway &g, SimMode meterMode) const
{
    // A C&T gateway hears meters in either of these modes but not in S; otherwise both modes have
    // to be equal.
    if (g.mode == SimMode::CT)
        return meterMode == SimMode::C || meterMode == SimMode::T;
    return g.mode == meterMode;
}

// Delivers one telegram from a meter to a gateway: updates or adds the scan list entry and
// refreshes the whitelist entries for that meter.
void SimBus::receive(std::size_t mi, std::size_t gi, Events &events)
{
    const SimMeter &m = meters_[mi];
    SimGateway &g = gateways_[gi];
    int base = -128;
    bool linked = false;
    for (const auto &l : links_)
        if (l.meter == m.address && l.gateway == g.address) {
            base = l.rssi;
            linked = true;
        }
    // Tested before the random draw, so pairs that cannot hear each other do not use up numbers.
    if (!linked || gatewayDead(g) || !gatewayHearsMode(g, m.mode))
        return;
    // Adds a jitter of -3 to +3 dB: a link of -70 gives -73 to -67.
    const std::int8_t rssi = clampRssi(base + int(nextRandom() % 7) - 3);
    auto it = std::find_if(g.radioScanList.begin(), g.radioScanList.end(),
                           [&](const SimScanEntry &e) { return e.address == m.address; });
    // New meters go to the end, so the order of first reception fixes the scan list positions.
    // Only this first reception is journalled; repeats just update the entry.
    if (it == g.radioScanList.end()) {
        SimScanEntry e;
        e.address = m.address;
        g.radioScanList.push_back(e);
        // push_back may have moved the list, so the iterator has to be taken again.
        it = g.radioScanList.end() - 1;
        SimJournalEvent ev;
        ev.kind = SimJournalEvent::Kind::Radio;
        ev.time = clock_;
        ev.device = m.address;
        ev.effect = "heard by " + simIdText(g.address) + fmt(" at %ld dBm, radio scan list entry %ld", rssi,
                                                               long(g.radioScanList.size()));
        events.push_back(std::move(ev));
    }
    it->rssi = rssi;
    it->encrypted = m.encrypted;
    it->lastHeard = clock_;
    // Runs through the whole list without stopping, as the meter may be entered more than once.
    for (auto &w : g.whitelist) {
        if (w.address == m.address) {
            w.received = true;
            w.rssi = rssi;
            w.lastHeard = clock_;
        }
    }
}

// Moves the clock over the window after t0 up to and including t1, playing the telegrams that fall
// into it in time order. Long steps stay cheap because at most two regular telegrams per meter are
// delivered.
void SimBus::advance(double seconds, Events &events)
{
    // The negated test also turns NaN away, besides zero and negative steps.
    if (!(seconds > 0.0))
        return;
    const double t0 = clock_, t1 = clock_ + seconds;
    // Only a meter's first and last telegram in the window matter: the first decides the order
    // of the radio scan lists, the last the RSSI and age.
    struct Tx {
        double t;
        std::size_t meter;
        // 0 means all gateways; an early installation reception names the one it is meant for.
        SimAddress onlyGateway;
        // How far this telegram moves the meter's access number, including those skipped before
        // it.
        int telegrams;
    };
    std::vector<Tx> txs;
    for (std::size_t mi = 0; mi < meters_.size(); ++mi) {
        const auto &m = meters_[mi];
        if (failureFor(m.address).kind == SimFailureKind::Dead)
            continue;
        const double interval = m.intervalSeconds;
        const double ph = m.phaseSeconds;
        // Number of the first transmission after t0. With phase 10, interval 60 and t0 = 70 it is
        // 2, sent at 130; the one at exactly 70 belonged to the previous window.
        double k0 = t0 < ph ? 0.0 : std::floor((t0 - ph) / interval) + 1.0;
        // This loop and the next correct the estimate when floating-point division lands one step
        // too late or too early; otherwise a telegram could be lost or sent twice.
        while (k0 > 0 && ph + (k0 - 1) * interval > t0)
            k0 -= 1;
        while (ph + k0 * interval <= t0)
            k0 += 1;
        if (ph + k0 * interval > t1)
            continue;
        double k1 = std::floor((t1 - ph) / interval);
        while (ph + k1 * interval > t1)
            k1 -= 1;
        txs.push_back({ph + k0 * interval, mi, 0, 1});
        // With sends at 10, 70, 130 and 190 in the window, the first entry counts 1 and this one
        // 3, so the access number moves by 4. The cap keeps the conversion to int in range.
        if (k1 > k0)
            txs.push_back({ph + k1 * interval, mi, 0, int(std::min(k1 - k0, 1e6))});
    }
    for (auto it = pendingReceptions_.begin(); it != pendingReceptions_.end();) {
        // Due receptions are delivered at their own time, but not before the window. They count 0
        // telegrams, so the access number stays. The entry is removed even if its meter no longer
        // exists.
        if (std::get<0>(*it) <= t1) {
            for (std::size_t mi = 0; mi < meters_.size(); ++mi)
                if (meters_[mi].address == std::get<1>(*it))
                    txs.push_back({std::max(t0, std::get<0>(*it)), mi, std::get<2>(*it), 0});
            it = pendingReceptions_.erase(it);
        } else {
            ++it;
        }
    }
    // Stable, so telegrams at the same instant keep the order of the meters and the scan lists
    // come out the same in each run.
    std::stable_sort(txs.begin(), txs.end(), [](const Tx &a, const Tx &b) { return a.t < b.t; });
    for (const auto &tx : txs) {
        // receive() stamps its entries with clock_, so the clock has to follow each telegram.
        clock_ = tx.t;
        const SimAddress ma = meters_[tx.meter].address;
        // The cast lets the access number wrap from 255 to 0.
        meterAccess_[ma] = std::uint8_t(meterAccess_[ma] + tx.telegrams);
        for (std::size_t gi = 0; gi < gateways_.size(); ++gi)
            if (!tx.onlyGateway || gateways_[gi].address == tx.onlyGateway)
                receive(tx.meter, gi, events);
    }
    clock_ = t1;
    for (auto &g : gateways_) {
        auto &st = states_[g.address];
        // Checked once at the end of the window, so the journal shows t1 as the end of
        // installation mode even if the deadline lay earlier.
        if (g.installationMode && st.installationUntil >= 0 && clock_ >= st.installationUntil) {
            g.installationMode = false;
            st.installationUntil = -1;
            note(events, g.address, "installation mode ended");
        }
    }
}

}  // namespace sim
