#include "mbus/SearchCoverage.h"

#include "mbuslink/mbus.h"

#include <numeric>

void SearchCoverage::beginLevel(int digits, bool wildcard)
{
    // The level lies inside the mask that collided one level up.
    const double base = m_levels.empty() ? 1.0 : m_levels.back().digitShare;
    m_levels.push_back(Level{wildcard ? base / 10 : base, digits < 0 ? 0 : digits});
}

void SearchCoverage::probed(int outcome)
{
    ++m_probes;
    if (m_levels.empty())
        return;
    Level& level = m_levels.back();
    if (level.pending > 0)
        --level.pending;
    if (outcome == MBUS_PROBE_SINGLE)
        ++m_found;
    if (outcome == MBUS_PROBE_NOTHING || outcome == MBUS_PROBE_SINGLE)
        m_covered += level.digitShare;
}

void SearchCoverage::endLevel()
{
    if (!m_levels.empty())
        m_levels.pop_back();
}

int SearchCoverage::pending() const
{
    return std::accumulate(m_levels.begin(), m_levels.end(), 0,
                           [](int sum, const Level& level) { return sum + level.pending; });
}
