#pragma once

// How long a probe of a bus search (a selection, a ping) waits for the first byte of an answer.
//
// EN 13757-2 has every slave start its answer within 330 bit times + 50 ms after the master's
// frame has left (the answer window): a probe that has no first byte by then, plus that byte's
// own time and a margin for the converter, is unanswered. Waiting the whole read timeout there,
// as for a command, would have a search wait for nothing most of its time.
//
// A line that answers later is learned for the rest of the run: answers heard close to the end
// of the wait, and stray answers that came after it, raise the wait. It never falls below the
// window (plus byte and margin) and never rises above the read timeout (nor below the window, on
// a slow line where the window is the longer). Worker only.
class ProbeWait
{
public:
    // What the converter may add to the slave's time. The simulated line's pseudo-terminal hands
    // an answer's first byte on 0.4 ms after it is complete (median of 4,000 answers at 2400 and
    // 9600 baud; 99 % within 6 to 13 ms on a machine busy with other work), a USB converter up to
    // its latency timer. Only an answer that starts at the very end of the window feels it; one
    // that comes later still is a late answer, which the search notices and learns from.
    static constexpr long long MarginUs = 5000;

    ProbeWait(long baudrate, int readTimeoutMs);

    long long waitUs() const { return m_wait; }
    // The longest wait there is: the read timeout, or the window on a slow line.
    long long longestUs() const { return m_longest; }

    // An answer's first byte came delayUs after its frame had left: a line that answers close
    // to the end of the wait gets a longer one.
    void heard(long long delayUs);
    // A stray answer came lateUs after the frame it may belong to had left. The wait grows to
    // cover it; false when no wait up to the read timeout does.
    bool strayAfter(long long lateUs);

private:
    // The wait that covers an answer delayUs late, with room for it to come a quarter later.
    static long long covering(long long delayUs);

    long long m_floor;
    long long m_longest;
    long long m_wait;
};
