#include "viewmodel/RefreshProgress.h"

#include <algorithm>

namespace {
constexpr int kRadioScanListPage = 20;
constexpr int kWhitelistPage = 18;
}

int RefreshProgress::pagesFor(Part part, int entries)
{
    if (part == Part::State)
        return 1;
    const int size = part == Part::RadioScanList ? kRadioScanListPage : kWhitelistPage;
    return std::max(1, (std::max(entries, 0) + size - 1) / size);
}

void RefreshProgress::setListener(Listener listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = std::move(listener);
}

void RefreshProgress::setClock(std::function<Clock::time_point()> clock)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = std::move(clock);
}

void RefreshProgress::update(const std::function<std::optional<BusProgress>()>& changeLocked)
{
    std::optional<BusProgress> progress;
    std::uint64_t sequence = 0;
    Listener listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        progress = changeLocked();
        if (!progress)
            return;
        sequence = ++m_sequence;
        listener = m_listener;
    }
    if (listener)
        listener(*progress, sequence);
}

int RefreshProgress::queued(const std::string& gateway, Part part, int entries)
{
    int token = 0;
    update([&]() -> std::optional<BusProgress> {
        token = m_nextToken++;
        m_reads.emplace(token, Read{gateway, part, pagesFor(part, entries)});
        // Nothing to report before the engine takes a read up: the bar shows what runs.
        if (!m_timing)
            return std::nullopt;
        return snapshotLocked();
    });
    return token;
}

void RefreshProgress::replyProgress(int token, int frames)
{
    update([&]() -> std::optional<BusProgress> {
        const auto it = m_reads.find(token);
        if (it == m_reads.end() || it->second.ended)
            return std::nullopt;
        Read& read = it->second;
        if (!m_timing) {
            m_timing = true;
            m_start = m_clock();
            m_ratchet.reset();
        }
        read.started = true;
        read.received = std::max(read.received, frames);
        m_current = token;
        return snapshotLocked();
    });
}

void RefreshProgress::expectEntries(const std::string& gateway, int radioScanListEntries, int whitelistEntries)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_reads) {
        Read& read = entry.second;
        if (read.gateway != gateway || read.ended || read.part == Part::State)
            continue;
        read.expected = pagesFor(read.part, read.part == Part::RadioScanList ? radioScanListEntries : whitelistEntries);
    }
}

void RefreshProgress::ended(int token, int entries)
{
    update([&]() -> std::optional<BusProgress> {
        const auto it = m_reads.find(token);
        if (it == m_reads.end() || it->second.ended)
            return std::nullopt;
        Read& read = it->second;
        read.ended = true;
        // What did not come will not come: the total shrinks to what the read delivered.
        read.expected = read.received;
        m_found += std::max(entries, 0);
        const bool over = std::all_of(m_reads.begin(), m_reads.end(),
                                      [](const std::pair<const int, Read>& r) { return r.second.ended; });
        if (!over && !m_timing)
            return std::nullopt;
        BusProgress progress = snapshotLocked();
        if (over) {
            progress.phase = BusProgress::Phase::Idle;
            progress.subject.clear();
            progress.page = progress.pages = 0;
            progress.remainingSeconds = 0;
            m_reads.clear();
            m_current = 0;
            m_found = 0;
            m_timing = false;
        }
        return progress;
    });
}

BusProgress RefreshProgress::snapshotLocked()
{
    BusProgress progress;
    for (const auto& entry : m_reads) {
        const Read& read = entry.second;
        progress.done += std::min(read.received, std::max(read.expected, read.received));
        progress.total += std::max(read.expected, read.received);
    }
    const auto current = m_reads.find(m_current);
    if (current != m_reads.end()) {
        const Read& read = current->second;
        progress.subject = read.gateway;
        switch (read.part) {
        case Part::State:
            progress.phase = BusProgress::Phase::ReadingGateway;
            break;
        case Part::RadioScanList:
            progress.phase = BusProgress::Phase::ReadingRadioScanList;
            break;
        case Part::Whitelist:
            progress.phase = BusProgress::Phase::ReadingWhitelist;
            break;
        }
        if (read.part != Part::State) {
            // The page on the wire now: one past those received, until the read has ended.
            progress.pages = std::max(read.expected, read.received);
            progress.page = read.ended ? read.received : std::min(read.received + 1, progress.pages);
        }
    }
    progress.found = m_found;
    if (m_timing)
        progress.elapsedSeconds = std::chrono::duration<double>(m_clock() - m_start).count();
    progress.remainingSeconds = estimateRemainingSeconds(progress.elapsedSeconds, progress.done,
                                                         progress.total - progress.done);
    progress.fraction = m_ratchet.next(progress.done, progress.total);
    return progress;
}
