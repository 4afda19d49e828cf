#pragma once

#include <vector>

// Where a depth-first secondary search stands: the masks probed, the masks it already knows it
// still has to probe, and the share of the address space covered so far.
//
// A wildcard position splits its part of the space into ten; a mask that nobody or one device
// answers covers its share at once, a collision covers its share through the level below it.
// The masks still to probe are the remaining digits of every level on the way down; each costs
// one selection unless it collides, and a collision adds its ten digits the moment it is seen.
// That count is exact on a line whose gateways share a serial-number prefix (the usual batch),
// where extrapolating the covered share would overshoot by the depth of the prefix.
class SearchCoverage
{
public:
    // A level begins: digits masks to probe; wildcard: each digit is a tenth of the level.
    void beginLevel(int digits, bool wildcard);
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
    };
    std::vector<Level> m_levels;
    int m_probes = 0;
    int m_found = 0;
    double m_covered = 0;
};
