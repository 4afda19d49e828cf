/*
 * Tracks the progress of a wildcard search as a stack of open levels. expect() comes first,
 * because beginLevel() works out the probes expected below each digit from those addresses. Each
 * probed() then settles one digit of the top level, a collision is followed by a nested level, and
 * endLevel() returns to the one above.
 */
#include "mbus/SearchCoverage.h"

#include "mbuslink/mbus.h"

#include <numeric>

void SearchCoverage::expect(std::vector<std::string> addresses)
{
    m_expected = std::move(addresses);
}

void SearchCoverage::beginLevel(int digits, bool wildcard, const std::string& mask, int position)
{
    // The level lies inside the mask that collided one level up.
    const double base = m_levels.empty() ? 1.0 : m_levels.back().digitShare;
    // Ten digits split the parent's share: 0.1 each on the first level, 0.01 on a wildcard level
    // inside it.
    Level level{wildcard ? base / 10 : base, digits < 0 ? 0 : digits, {}};
    if (!m_expected.empty() && position >= 0 && position < int(mask.size())) {
        std::string probe = mask;
        for (int d = 0; d < level.pending; ++d) {
            if (wildcard)
                probe[size_t(position)] = char('0' + d);
            level.below.push_back(expectedBelow(probe, position));
        }
    }
    m_levels.push_back(std::move(level));
}

// Counts the probes needed below a mask if it collides. Fewer than two matching addresses cannot
// collide, which also prunes the recursion. Two addresses that already differ at the next wildcard
// cost 10.
int SearchCoverage::expectedBelow(const std::string& mask, int position) const
{
    int devices = 0;
    for (const std::string& address : m_expected)
        devices += mbus_secondary_mask_matches(mask.c_str(), address.c_str());
    if (devices < 2)
        return 0;
    // The search goes on at the next wildcard, or probes the full address last.
    const size_t next = mask.find_first_of("Ff", size_t(position) + 1);
    if (next == std::string::npos)
        return position < 15 ? 1 : 0;
    int masks = 10;
    std::string probe = mask;
    for (char digit = '0'; digit <= '9'; ++digit) {
        probe[next] = digit;
        masks += expectedBelow(probe, int(next));
    }
    return masks;
}

void SearchCoverage::beginKnownLevel(int addresses)
{
    m_levels.push_back(Level{0.0, addresses < 0 ? 0 : addresses, {}});
}

void SearchCoverage::probed(int outcome)
{
    ++m_probes;
    if (m_levels.empty())
        return;
    Level& level = m_levels.back();
    if (level.pending > 0)
        --level.pending;
    // What was expected below this digit is now the level below, if it collided.
    if (level.next < level.below.size())
        ++level.next;
    if (outcome == MBUS_PROBE_SINGLE)
        ++m_found;
    // A collision adds nothing here, since the level below adds the same share in parts.
    if (outcome == MBUS_PROBE_NOTHING || outcome == MBUS_PROBE_SINGLE)
        m_covered += level.digitShare;
}

void SearchCoverage::endLevel()
{
    if (!m_levels.empty())
        m_levels.pop_back();
}

// Sums the open digits of all levels and the estimates not yet reached: 7 digits with 10 probes
// expected below them give 17.
int SearchCoverage::pending() const
{
    return std::accumulate(m_levels.begin(), m_levels.end(), 0, [](int sum, const Level& level) {
        const auto rest = level.below.begin() + std::ptrdiff_t(std::min(level.next, level.below.size()));
        return sum + level.pending + std::accumulate(rest, level.below.end(), 0);
    });
}
