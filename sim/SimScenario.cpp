/*
 * Turns the JSON text of a scenario into a SimScenario, checking every value it reads on the way.
 * parse() first lets the JSON library build the tree, then parseInto() walks it in a fixed order:
 * meters, gateways, the links between them, failures. Later sections look up devices read by
 * earlier ones, so the order matters. Helpers report a bad value by throwing through fail(), with
 * the place in the document as prefix, and parse() turns that into an error text.
 */
#include "sim/SimScenario.h"

#include "mbuslink/mbus.h"

#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>

namespace sim {

namespace {

using nlohmann::json;

// Kept apart from the JSON library's exceptions so that parse() can pass its text on unchanged; it
// does not leave parse().
struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn lets callers such as modeOf() end with it instead of a return statement.
[[noreturn]] void fail(const std::string &where, const std::string &what)
{
    throw ScenarioError(where + ": " + what);
}

// Accepts a string or an unsigned number. Ids written with leading zeros need the string form,
// since JSON numbers cannot have them. The limit of 8 digits keeps the value at 99999999 or less,
// which fits 32 bits.
std::uint32_t parseId(const json &j, const std::string &where)
{
    std::string text;
    if (j.is_string())
        text = j.get<std::string>();
    else if (j.is_number_unsigned())
        text = std::to_string(j.get<std::uint64_t>());
    else
        fail(where, "id must be 1 to 8 digits");
    if (text.empty() || text.size() > 8)
        fail(where, "id must be 1 to 8 digits");
    std::uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            fail(where, "id must be 1 to 8 digits");
        v = v * 10 + std::uint32_t(c - '0');
    }
    return v;
}

// An absent key gives def, which is not checked against the range. A key that is present must hold
// an integer: null or 5.0 is an error, not a request for the default.
int intIn(const json &obj, const char *key, int def, int lo, int hi, const std::string &where)
{
    if (!obj.contains(key))
        return def;
    const auto &v = obj.at(key);
    if (!v.is_number_integer())
        fail(where, std::string(key) + " must be an integer");
    // Read in a wider type so that a value such as 5000000000 is refused by the range test rather
    // than cut to an int first.
    const auto n = v.get<long long>();
    if (n < lo || n > hi)
        fail(where, std::string(key) + " out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    return int(n);
}

bool boolOf(const json &obj, const char *key, bool def, const std::string &where)
{
    if (!obj.contains(key))
        return def;
    if (!obj.at(key).is_boolean())
        fail(where, std::string(key) + " must be true or false");
    return obj.at(key).get<bool>();
}

std::string stringOf(const json &obj, const char *key, const std::string &def, const std::string &where)
{
    if (!obj.contains(key))
        return def;
    if (!obj.at(key).is_string())
        fail(where, std::string(key) + " must be a text");
    return obj.at(key).get<std::string>();
}

std::vector<std::uint8_t> hexBytes(const std::string &text, const std::string &where)
{
    std::vector<std::uint8_t> out;
    // Holds the first digit of a pair until the second arrives; -1 means none is waiting. For "2F"
    // it becomes 2, then 2 << 4 | 15 gives 0x2F. Spaces are skipped even inside a pair, so "2 F"
    // reads the same.
    int high = -1;
    for (char c : text) {
        if (c == ' ')
            continue;
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            fail(where, "not hexadecimal");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(std::uint8_t(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0)
        fail(where, "odd number of hexadecimal digits");
    return out;
}

std::array<std::uint8_t, 16> keyOf(const json &obj, const std::string &where)
{
    // A missing key reads as empty text, gives 0 bytes and so fails the length test below: whoever
    // calls this requires a key.
    const auto bytes = hexBytes(stringOf(obj, "key", "", where), where + ".key");
    if (bytes.size() != 16)
        fail(where, "key must be 32 hexadecimal digits");
    std::array<std::uint8_t, 16> k{};
    std::copy(bytes.begin(), bytes.end(), k.begin());
    return k;
}

SimMode modeOf(const json &obj, const char *key, SimMode def, bool gateway, const std::string &where)
{
    const std::string m = stringOf(obj, key, "", where);
    // An empty text counts as absent and gives the default.
    if (m.empty())
        return def;
    if (m == "S")
        return SimMode::S;
    if (m == "T")
        return SimMode::T;
    if (m == "C")
        return SimMode::C;
    if (gateway && (m == "C&T" || m == "CT"))
        return SimMode::CT;
    // The combined mode ends up here for a meter, because only gateways may use it.
    fail(where, std::string(key) + (gateway ? " must be S, T, C or C&T" : " must be S, T or C"));
}

// The defaults differ by caller: meters and whitelist entries use ABC, version 1, medium 7,
// gateways QJX, 1, 0x36. Only the id is mandatory.
SimAddress addressOf(const json &obj, const std::string &where, const char *defMan, int defVersion,
                     int defMedium)
{
    if (!obj.contains("id"))
        fail(where, "id missing");
    const auto id = parseId(obj.at("id"), where + ".id");
    const std::string man = stringOf(obj, "manufacturer", defMan, where);
    if (mbus_manufacturer_id(man.c_str()) == 0 || man.size() != 3)
        fail(where, "manufacturer must be three letters A-Z");
    const int version = intIn(obj, "version", defVersion, 0, 255, where);
    const int medium = intIn(obj, "medium", defMedium, 0, 255, where);
    return simAddress(id, man, std::uint8_t(version), std::uint8_t(medium));
}

void parseInto(const json &root, SimScenario &s)
{
    if (!root.is_object())
        fail("scenario", "must be a JSON object");
    if (root.contains("seed")) {
        if (!root.at("seed").is_number_unsigned())
            fail("seed", "must be an unsigned integer");
        s.seed = root.at("seed").get<std::uint64_t>();
    }
    s.warmupSeconds = intIn(root, "warmupSeconds", 0, 0, 7 * 86400, "scenario");

    // Stands in for an absent section, so the loops below simply run zero times. It has to outlive
    // the references bound to it.
    const json empty = json::array();
    const json &meters = root.contains("meters") ? root.at("meters") : empty;
    if (!meters.is_array())
        fail("meters", "must be an array");
    std::set<SimAddress> meterAddresses;
    // Gateways are not read yet, so each heardBy list is kept with its meter's address and
    // resolved after them.
    std::vector<std::pair<SimAddress, json>> heard;
    for (std::size_t i = 0; i < meters.size(); ++i) {
        const std::string where = "meters[" + std::to_string(i) + "]";
        const json &j = meters[i];
        if (!j.is_object())
            fail(where, "must be an object");
        SimMeter m;
        m.address = addressOf(j, where, "ABC", 1, 7);
        // The whole address is compared, so two meters may share an id if manufacturer, version or
        // medium differ.
        if (!meterAddresses.insert(m.address).second)
            fail(where, "duplicate meter");
        m.mode = modeOf(j, "mode", SimMode::T, false, where);
        m.intervalSeconds = std::uint32_t(intIn(j, "interval", 120, 1, 86400, where));
        // -1, also the default, leaves the first transmission to be drawn from the seed.
        m.phaseSeconds = intIn(j, "phase", -1, -1, 86400, where);
        m.encrypted = boolOf(j, "encrypted", false, where);
        // A key given for an unencrypted meter is neither checked nor stored.
        if (m.encrypted)
            m.key = keyOf(j, where);
        m.records = hexBytes(stringOf(j, "records", "", where), where + ".records");
        if (m.records.size() > 200)
            fail(where, "records longer than 200 bytes");
        if (m.encrypted && m.records.size() > 174)
            fail(where, "records of an encrypted meter longer than 174 bytes (its container holds 176)");
        if (j.contains("heardBy")) {
            if (!j.at("heardBy").is_array())
                fail(where, "heardBy must be an array");
            heard.emplace_back(m.address, j.at("heardBy"));
        }
        s.meters.push_back(m);
    }

    const json &gateways = root.contains("gateways") ? root.at("gateways") : empty;
    if (!gateways.is_array())
        fail("gateways", "must be an array");
    std::set<std::uint32_t> ids;
    for (std::size_t i = 0; i < gateways.size(); ++i) {
        const std::string where = "gateways[" + std::to_string(i) + "]";
        const json &j = gateways[i];
        if (!j.is_object())
            fail(where, "must be an object");
        SimGateway g;
        g.address = addressOf(j, where, "QJX", 1, 0x36);
        // The cast keeps the low 32 bits, the BCD id. Gateways must differ in it alone, because
        // heardBy names them by id only.
        if (!ids.insert(std::uint32_t(g.address)).second)
            fail(where, "duplicate gateway id");
        g.firmware = stringOf(j, "firmware", "1.10.0", where);
        if (g.firmware.empty() || g.firmware.size() > 32)
            fail(where, "firmware must be 1 to 32 characters");
        g.mode = modeOf(j, "mode", SimMode::CT, true, where);
        g.rssiActive = boolOf(j, "rssi", false, where);
        g.ageActive = boolOf(j, "age", false, where);
        g.primaryAddress = intIn(j, "primaryAddress", 0, -1, 250, where);
        g.installationMode = boolOf(j, "installationMode", false, where);
        if (j.contains("whitelist")) {
            const json &wl = j.at("whitelist");
            // The limit matches the slots a gateway has for its whitelist.
            if (!wl.is_array() || wl.size() > 63)
                fail(where, "whitelist must be an array of at most 63 entries");
            for (std::size_t k = 0; k < wl.size(); ++k) {
                const std::string w = where + ".whitelist[" + std::to_string(k) + "]";
                if (!wl[k].is_object())
                    fail(w, "must be an object");
                // A whitelisted meter defaults to the scenario's meter of that id.
                SimWhitelistEntry e;
                const auto id = wl[k].contains("id") ? parseId(wl[k].at("id"), w + ".id") : 0;
                const SimMeter *known = nullptr;
                for (const auto &m : s.meters)
                    if ((m.address & 0xFFFFFFFFu) == (simAddress(id, "ABC", 0, 0) & 0xFFFFFFFFu))
                        known = &m;
                // Naming a manufacturer switches the lookup off; the address then comes from the
                // entry's own fields, with the usual meter defaults for version and medium.
                if (known && !wl[k].contains("manufacturer"))
                    e.address = known->address;
                else
                    e.address = addressOf(wl[k], w, "ABC", 1, 7);
                if (wl[k].contains("key")) {
                    e.key = keyOf(wl[k], w);
                    e.hasKey = true;
                }
                g.whitelist.push_back(e);
            }
        }
        s.gateways.push_back(g);
    }

    for (const auto &h : heard) {
        for (std::size_t k = 0; k < h.second.size(); ++k) {
            const std::string where = "meters[" + simIdText(h.first) + "].heardBy[" + std::to_string(k) + "]";
            const json &j = h.second[k];
            if (!j.is_object() || !j.contains("gateway"))
                fail(where, "must be an object with gateway and rssi");
            const auto gid = parseId(j.at("gateway"), where + ".gateway");
            // 0 can mean "not found" because addressOf() refuses a manufacturer id of 0, so no
            // gateway read above has the address 0.
            SimAddress gw = 0;
            for (const auto &g : s.gateways)
                if ((g.address & 0xFFFFFFFFu) == (simAddress(gid, "QJX", 0, 0) & 0xFFFFFFFFu))
                    gw = g.address;
            if (!gw)
                fail(where, "no gateway with id " + std::to_string(gid));
            // A meter listing the same gateway twice yields two links here; no duplicate check is
            // made at this point.
            s.links.push_back({h.first, gw, intIn(j, "rssi", -70, -128, 0, where)});
        }
    }

    if (root.contains("failures")) {
        const json &f = root.at("failures");
        if (!f.is_array())
            fail("failures", "must be an array");
        for (std::size_t i = 0; i < f.size(); ++i) {
            const std::string where = "failures[" + std::to_string(i) + "]";
            if (!f[i].is_string())
                fail(where, "must be a failure text such as \"garbled,device=12345678,p=0.5\"");
            SimFailure failure;
            std::string mask, error;
            // The parser's message gets the position in front, as in "failures[0]: empty failure".
            if (!simParseFailure(f[i].get<std::string>(), failure, mask, error))
                fail(where, error);
            // An empty mask stands for the whole line. The entries keep the order of the document.
            s.failures.emplace_back(mask, failure);
        }
    }
}

}  // namespace

bool SimScenario::parse(const std::string &text, SimScenario &out, std::string &error)
{
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception &e) {
        error = std::string("not valid JSON: ") + e.what();
        return false;
    }
    // Filled separately and moved to out only after everything has passed, so on failure the
    // caller's scenario is untouched.
    SimScenario s;
    try {
        parseInto(root, s);
    } catch (const ScenarioError &e) {
        error = e.what();
        return false;
    } catch (const json::exception &e) {
        error = std::string("bad value: ") + e.what();
        return false;
    }
    out = std::move(s);
    return true;
}

// The scenario text is compiled into the program, so no file is needed at run time.
std::string SimScenario::builtInJson()
{
    static const char text[] =
#include "sim/DefaultScenario.inc"
        ;
    return text;
}

}  // namespace sim
