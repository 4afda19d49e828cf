#include "viewmodel/FindProgress.h"

#include <algorithm>

void FindProgress::start(Clock::time_point now)
{
    *this = FindProgress();
    m_active = true;
    m_start = now;
    // No read is queued before the search finds a gateway.
    m_reads.over = true;
    m_reads.left = 0;
}

BusProgress FindProgress::search(const BusProgress& progress, Clock::time_point now)
{
    return update(m_search, progress, m_reads, now);
}

BusProgress FindProgress::reads(const BusProgress& progress, Clock::time_point now)
{
    return update(m_reads, progress, m_search, now);
}

BusProgress FindProgress::update(Part& part, const BusProgress& progress, const Part& other, Clock::time_point now)
{
    part.over = progress.phase == BusProgress::Phase::Idle;
    part.left = part.over ? 0 : progress.remainingSeconds;
    if (!part.over)
        part.last = progress;
    if (part.over && other.over) {
        BusProgress ended = progress;
        ended.remainingSeconds = 0;
        ended.fraction = 1;
        return ended;
    }
    // What is on the line now; after the end of a part, what the other one did last.
    BusProgress shown = part.over ? other.last : progress;
    // Reads not timed yet count for nothing while the search still runs; after it, nothing is known.
    if (m_search.left < 0 || (m_reads.left < 0 && m_search.over))
        shown.remainingSeconds = -1;
    else
        shown.remainingSeconds = m_search.left + std::max(m_reads.left, 0.0);
    if (shown.remainingSeconds >= 0) {
        const double elapsed = std::chrono::duration<double>(now - m_start).count();
        if (elapsed + shown.remainingSeconds > 0)
            m_fraction = std::max(m_fraction, elapsed / (elapsed + shown.remainingSeconds));
    }
    shown.fraction = m_fraction;
    return shown;
}
