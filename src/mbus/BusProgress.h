#pragma once

#include <string>

// What a long bus operation (a gateway search, a refresh of gateways) has done so far. Made on
// the thread that does the work and handed to the view-model by value.
struct BusProgress
{
    enum class Phase
    {
        Idle,
        Searching,            // subject: the mask being probed
        ReadingGateway,       // subject: the gateway's identification number
        ReadingRadioScanList, // subject as above; page of pages
        ReadingWhitelist,     // subject as above; page of pages
    };

    Phase phase = Phase::Idle;
    std::string subject;
    int done = 0;  // selections made, or state reads and list pages received
    int total = 0; // expected; for a search an estimate that may still grow
    int page = 0;  // list reads: pages of the list in progress received so far
    int pages = 0; // list reads: pages that list is expected to have
    int found = 0; // gateways found (search), list entries read (refresh)
    double elapsedSeconds = 0;
    double remainingSeconds = -1; // unknown until a first unit has been timed
    double fraction = 0;          // 0 to 1; never falls back within one operation
    double coveredShare = 0;      // search: share of the address space covered so far

    bool operator==(const BusProgress& other) const;
    bool operator!=(const BusProgress& other) const { return !(*this == other); }
};

// Time left from the measured time per unit: elapsed / done × remaining units. -1 (unknown)
// before the first unit is done; 0 when nothing remains.
double estimateRemainingSeconds(double elapsedSeconds, int done, int remaining);

// done / total as a bar value that never moves back: a total that grows (a collision adds ten
// selections) holds the bar instead of pulling it back. reset() starts a new operation.
class ProgressRatchet
{
public:
    double next(int done, int total);
    void reset() { m_last = 0; }

private:
    double m_last = 0;
};
