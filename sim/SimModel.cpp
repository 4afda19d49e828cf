/*
 * Packs device addresses into 64-bit integers and prints them back as text, reads failure switches
 * from their one-line form, and formats journal events. Nothing here keeps state between calls.
 * The layout that simAddress builds is what the two text functions take apart, and a journal line
 * prints its device through simMaskText. The failure parser takes its kind words from
 * simFailureName, so the printed and the accepted spellings stay the same.
 */
#include "sim/SimModel.h"

#include "mbuslink/mbus.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace sim {

SimAddress simAddress(std::uint32_t idDigits, const std::string &manufacturer, std::uint8_t version,
                      std::uint8_t medium)
{
    // Each decimal digit gets its own nibble, last digit first: 12345678 puts 8 into bits 0-3 and
    // ends as 0x12345678. Eight rounds are run, so a short id gets leading zeros and digits beyond
    // the eighth are lost.
    std::uint32_t bcd = 0;
    for (int shift = 0; shift < 32; shift += 4) {
        bcd |= (idDigits % 10) << shift;
        idDigits /= 10;
    }
    const std::uint64_t man = mbus_manufacturer_id(manufacturer.c_str()) & 0xFFFF;
    return std::uint64_t(bcd) | (man << 32) | (std::uint64_t(version) << 48) |
           (std::uint64_t(medium) << 56);
}

SimAddress simGatewayAddress(std::uint32_t idDigits, std::uint8_t version)
{
    return simAddress(idDigits, "QJX", version, 0x36);
}

std::string simIdText(SimAddress address)
{
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", unsigned(address & 0xFFFFFFFFu));
    return buf;
}

std::string simMaskText(SimAddress address)
{
    // Sixteen digits and the terminator. The manufacturer is printed low byte first, so QJX, which
    // is 0x4558, appears as 5845.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%08X%02X%02X%02X%02X", unsigned(address & 0xFFFFFFFFu),
                  unsigned((address >> 32) & 0xFF), unsigned((address >> 40) & 0xFF),
                  unsigned((address >> 48) & 0xFF), unsigned((address >> 56) & 0xFF));
    return buf;
}

const char *simFailureName(SimFailureKind kind)
{
    switch (kind) {
    case SimFailureKind::None: return "none";
    case SimFailureKind::NoAnswer: return "noanswer";
    case SimFailureKind::Garbled: return "garbled";
    case SimFailureKind::DropAck: return "dropack";
    case SimFailureKind::Late: return "late";
    case SimFailureKind::NthTry: return "nth";
    case SimFailureKind::Dead: return "dead";
    case SimFailureKind::Echo: return "echo";
    case SimFailureKind::Noise: return "noise";
    }
    // Reached by a value that has no case above. A new kind needs a case here and an entry in the
    // list in simParseFailure.
    return "?";
}

namespace {

bool parseNumber(const std::string &text, double &out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // Text left over after the number makes it invalid, so "5x" is refused. strtod also accepts
    // "nan", which the callers' range comparisons then reject.
    return end && *end == '\0';
}

bool validMask(const std::string &m)
{
    if (m.size() != 8 && m.size() != 16)
        return false;
    for (char c : m)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

}  // namespace

bool simParseFailure(const std::string &spec, SimFailure &failure, std::string &deviceMask,
                     std::string &error)
{
    // Results are collected in locals and copied out at the end, so a failed parse leaves the
    // caller's failure and mask as they were.
    SimFailure f;
    std::string mask;
    std::stringstream ss(spec);
    std::string part;
    bool first = true;
    while (std::getline(ss, part, ',')) {
        if (first) {
            first = false;
            bool known = false;
            for (auto k : {SimFailureKind::None, SimFailureKind::NoAnswer, SimFailureKind::Garbled,
                           SimFailureKind::DropAck, SimFailureKind::Late, SimFailureKind::NthTry,
                           SimFailureKind::Dead, SimFailureKind::Echo, SimFailureKind::Noise}) {
                if (part == simFailureName(k)) {
                    f.kind = k;
                    known = true;
                }
            }
            if (!known) {
                error = "unknown failure kind '" + part + "'";
                return false;
            }
            continue;
        }
        const auto eq = part.find('=');
        // Without an equals sign the whole part becomes the key and the value stays empty, which
        // every option below refuses.
        const std::string key = part.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : part.substr(eq + 1);
        double number = 0;
        if (key == "device") {
            if (!validMask(value)) {
                error = "device must be 8 id digits or a 16-character mask: '" + value + "'";
                return false;
            }
            mask = value;
        } else if (key == "p" && parseNumber(value, number) && number >= 0 && number <= 1) {
            f.probability = number;
        } else if (key == "n" && parseNumber(value, number) && number >= 1 && number <= 1000) {
            // The range is tested before the cast, which cuts fractions: n=2.9 gives 2. An
            // out-of-range number falls through to the bad option error.
            f.nth = int(number);
        } else if (key == "ms" && parseNumber(value, number) && number >= 0 && number <= 60000) {
            f.lateMs = int(number);
        } else {
            error = "bad failure option '" + part + "'";
            return false;
        }
    }
    // Still true only if getline delivered no part at all, as for an empty spec. A spec such as
    // ",p=1" fails earlier, with an empty kind.
    if (first) {
        error = "empty failure";
        return false;
    }
    failure = f;
    deviceMask = mask;
    return true;
}

std::string SimJournalEvent::toString() const
{
    std::ostringstream out;
    char t[32];
    std::snprintf(t, sizeof t, "%10.3f ", time);
    out << t;
    switch (kind) {
    case Kind::MasterFrame: out << "master> "; break;
    case Kind::SlaveReply: out << "<slave  "; break;
    case Kind::Command: out << "command "; break;
    case Kind::Garbage: out << "garbage "; break;
    case Kind::Radio: out << "radio   "; break;
    case Kind::Note: out << "note    "; break;
    }
    // An address of 0 counts as no device and is not printed.
    if ((kind == Kind::Command || kind == Kind::Radio || kind == Kind::SlaveReply) && device)
        out << simMaskText(device) << ' ';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out << b;
    }
    if (!effect.empty())
        out << (bytes.empty() ? "" : " : ") << effect;
    return out.str();
}

}  // namespace sim
