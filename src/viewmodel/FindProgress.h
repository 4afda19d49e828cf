#pragma once

#include "mbus/BusProgress.h"

#include <chrono>

// The progress of Find Gateways: the search, and the reads of the gateways it finds, which take
// turns with its probes on the line. Each part reports its own time left, measured on its own
// time; shown together, the time left is the sum of both and the bar the share of the whole time
// gone by, so that a report of one part never pulls away the figures of the other.
//
// GUI thread only.
class FindProgress
{
public:
    using Clock = std::chrono::steady_clock;

    void start(Clock::time_point now);
    void end() { m_active = false; }
    bool active() const { return m_active; }
    // The search has ended (also when it never reported); what it found may still be read.
    void searchEnded() { m_search.over = true; m_search.left = 0; }
    bool searchOver() const { return m_search.over; }

    // A report of the search (Idle: it has ended) or of the gateway reads (Idle: those queued so
    // far have ended); returns what to show: the part working now with the time left of both,
    // Idle once both have ended.
    BusProgress search(const BusProgress& progress, Clock::time_point now);
    BusProgress reads(const BusProgress& progress, Clock::time_point now);

private:
    struct Part
    {
        BusProgress last; // its last report that was not the end
        bool over = false;
        double left = -1; // seconds; -1 unknown
    };
    BusProgress update(Part& part, const BusProgress& progress, const Part& other, Clock::time_point now);

    bool m_active = false;
    Clock::time_point m_start;
    Part m_search;
    Part m_reads;
    double m_fraction = 0;
};
