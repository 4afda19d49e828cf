/*
 * Keeps a probe's wait between a floor and a ceiling; late answers only ever raise it.
 */
#include "mbus/ProbeWait.h"

#include "mbuslink/mbus.h"

#include <algorithm>

ProbeWait::ProbeWait(long baudrate, int readTimeoutMs)
    : m_floor(mbus_answer_window_us(baudrate) + (baudrate > 0 ? 11LL * 1000000 / baudrate : 0) + MarginUs)
    , m_longest(std::max(m_floor, 1000LL * std::max(readTimeoutMs, 0)))
    , m_wait(m_floor)
{
}

long long ProbeWait::covering(long long delayUs)
{
    return delayUs + delayUs / 4 + MarginUs;
}

void ProbeWait::heard(long long delayUs)
{
    m_wait = std::min(m_longest, std::max(m_wait, covering(delayUs)));
}

// Compares the unclamped need: 100000 us late needs 130000, so a ceiling of 120000 yields false.
bool ProbeWait::strayAfter(long long lateUs)
{
    const long long needed = covering(lateUs);
    m_wait = std::min(m_longest, std::max(m_wait, needed));
    return needed <= m_longest;
}
