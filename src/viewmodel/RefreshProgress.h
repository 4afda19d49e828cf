#pragma once

#include "mbus/BusProgress.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Progress of the gateway reads of a channel (states, radio scan lists, whitelists), counted
// in state reads and list pages. Reads join the operation when they are queued; the operation
// ends when every joined read has ended, and the next read starts a new one.
//
// Thread contract: every member may be called from any thread (queued on the GUI thread,
// started and paged on the engine's worker, ended on completion threads); one mutex guards
// the state. The listener is called after the mutex is released, on the thread that made the
// change, with a sequence number that tells a late delivery from a newer one.
class RefreshProgress
{
public:
    enum class Part
    {
        State,
        RadioScanList,
        Whitelist,
    };
    using Clock = std::chrono::steady_clock;
    using Listener = std::function<void(const BusProgress&, std::uint64_t sequence)>;

    // Pages a list of this many entries takes on the wire (an empty list still sends one).
    static int pagesFor(Part part, int entries);

    void setListener(Listener listener);
    // A read of gateway was queued; entries as last known size its list. Returns its token.
    int queued(const std::string& gateway, Part part, int entries);
    // The engine takes the read up (frames 0) or has received that many reply frames.
    void replyProgress(int token, int frames);
    // Fresh counts from a state read: the gateway's list reads still to come expect these.
    void expectEntries(const std::string& gateway, int radioScanListEntries, int whitelistEntries);
    // The read has ended, with the entries it delivered (0 for a state read or a failure).
    void ended(int token, int entries);

    // For tests: the clock the estimate is measured with.
    void setClock(std::function<Clock::time_point()> clock);

private:
    struct Read
    {
        std::string gateway;
        Part part;
        int expected;
        int received = 0;
        bool started = false;
        bool ended = false;
    };
    BusProgress snapshotLocked();
    // Runs changeLocked under the mutex; a state it returns goes to the listener, numbered,
    // after the mutex is released. Nothing returned: nothing to report.
    void update(const std::function<std::optional<BusProgress>()>& changeLocked);

    std::mutex m_mutex;
    Listener m_listener;
    std::function<Clock::time_point()> m_clock = [] { return Clock::now(); };
    std::map<int, Read> m_reads; // of the operation in progress
    int m_nextToken = 1;
    int m_current = 0; // token of the read the engine works on
    int m_found = 0;
    bool m_timing = false;
    Clock::time_point m_start;
    ProgressRatchet m_ratchet;
    std::uint64_t m_sequence = 0;
};
