/*
 * Reduces a journal of line traffic to totals, then prices those totals in seconds. analyse pairs
 * each master frame with the first slave reply that comes before the next master frame, and
 * boundSeconds works from the counts alone, without the journal.
 */
#include "WireBound.h"

#include "mbuslink/mbus.h"

namespace bench {

namespace {

// A selection (long frame, CI 52) or a ping (SND_NKE short frame): what a search sends to find out
// whether anybody is there.
bool isProbe(const std::vector<std::uint8_t>& raw)
{
    const bool selection = raw.size() > 6 && raw[0] == 0x68 && raw[6] == 0x52;
    const bool ping = raw.size() == 5 && raw[0] == 0x10 && raw[1] == 0x40;
    return selection || ping;
}

} // namespace

Wire analyse(const std::vector<sim::SimJournalEvent>& journal)
{
    Wire w;
    const std::vector<std::uint8_t>* pending = nullptr; // a master frame waits for its answer
    auto unanswered = [&w](const std::vector<std::uint8_t>& frame) {
        if (isProbe(frame))
            ++w.unansweredProbes;
        else
            ++w.unansweredCommands;
    };
    for (const sim::SimJournalEvent& e : journal) {
        if (e.kind == sim::SimJournalEvent::Kind::MasterFrame) {
            if (pending)
                unanswered(*pending);
            // This points into the journal, so the journal must stay unchanged during the loop. A
            // second reply to the same frame adds its bytes but no further answer.
            pending = &e.bytes;
            ++w.masterFrames;
            w.masterBytes += e.bytes.size();
        } else if (e.kind == sim::SimJournalEvent::Kind::SlaveReply) {
            w.slaveBytes += e.bytes.size();
            if (pending) {
                ++w.answered;
                w.acknowledged += e.bytes.size() == 1;
                pending = nullptr;
            }
        }
    }
    if (pending)
        unanswered(*pending);
    return w;
}

double boundSeconds(const Wire& w, int baud, int requests)
{
    const double wire = double(w.masterBytes + w.slaveBytes) * 11.0 / double(baud);
    const double answers = w.answered * AnswerDelayMs / 1000.0;
    const double windows = w.unansweredProbes * (mbus_answer_window_us(baud) / 1e6);
    // Pauses lie between requests, so `requests` must be at least 1: 3 requests and 2 unanswered
    // commands give 200 + 250 ms, or 0.45 s.
    const double pauses = ((requests - 1) * RequestPauseMs + w.unansweredCommands * FailedAttemptPauseMs) / 1000.0;
    return wire + answers + windows + pauses;
}

} // namespace bench
