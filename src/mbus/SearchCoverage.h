#pragma once

#include <string>
#include <vector>

// Where a depth-first secondary search stands: the masks probed, the masks it already knows it
// still has to probe, and the share of the address space covered so far.
//
// A wildcard position splits its part of the space into ten; a mask that nobody or one device
// answers covers its share at once, a collision covers its share through the level below it.
// The masks still to probe are the remaining digits of every level on the way down; each costs
// one selection unless it collides, and a collision adds its ten digits the moment it is seen.
// That count is exact on a line whose gateways share a serial-number prefix (the usual batch),
// where extrapolating the covered share would overshoot by the depth of the prefix. Devices
// expected on the line (the gateways a channel knows) make it exact from the start: the
// collisions they will cause are counted before they are seen.
class SearchCoverage
{
public:
    // 16-character addresses of devices the search is expected to meet.
    void expect(std::vector<std::string> addresses);
    // A level begins: digits masks to probe; wildcard: each digit is a tenth of the level. mask
    // and position, when given, say where the level lies, for the expected devices' collisions.
    void beginLevel(int digits, bool wildcard, const std::string& mask = std::string(), int position = -1);
    // Full addresses probed one by one before the search: they cover no share of the space.
    void beginKnownLevel(int addresses);
    // One mask of the current level probed (an MBUS_PROBE_* outcome).
    void probed(int outcome);
    // The current level ends; digits it did not probe (after an error or abort) are dropped.
    void endLevel();

    int probes() const { return m_probes; }
    int pending() const;
    int found() const { return m_found; }
    double covered() const { return m_covered; }
    // The masks of the whole search as far as they are known: probed plus pending.
    int expectedTotal() const { return m_probes + pending(); }

private:
    struct Level
    {
        double digitShare;
        int pending;
        std::vector<int> below; // per digit, the masks expected below it (a collision to come)
        std::size_t next = 0;   // the digit probed next
    };
    // The masks the search will probe below mask once it has collided, by the expected devices.
    int expectedBelow(const std::string& mask, int position) const;
    std::vector<std::string> m_expected;
    std::vector<Level> m_levels;
    int m_probes = 0;
    int m_found = 0;
    double m_covered = 0;
};
