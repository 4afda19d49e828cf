/*
 * Compares progress snapshots and computes the remaining time and bar position.
 */
#include "mbus/BusProgress.h"

#include <algorithm>

bool BusProgress::operator==(const BusProgress& other) const
{
    return phase == other.phase && subject == other.subject && done == other.done && total == other.total
        && page == other.page && pages == other.pages && found == other.found
        && elapsedSeconds == other.elapsedSeconds && remainingSeconds == other.remainingSeconds
        && fraction == other.fraction && coveredShare == other.coveredShare;
}

double estimateRemainingSeconds(double elapsedSeconds, int done, int remaining)
{
    if (remaining <= 0)
        return 0;
    if (done <= 0 || elapsedSeconds <= 0)
        return -1;
    // For example, 4 units in 12 s with 6 remaining give 12 / 4 * 6 = 18 s.
    return elapsedSeconds / done * remaining;
}

double ProgressRatchet::next(int done, int total)
{
    // At 10 of 20 the bar is 0.5; 10 of 40 keeps 0.5.
    if (total > 0)
        m_last = std::max(m_last, std::min(1.0, double(std::max(done, 0)) / total));
    return m_last;
}
