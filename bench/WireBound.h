#pragma once
// The physical bound of bus work on a paced simulated line, from the line's journal: the time the
// frames take on the wire, the slaves' answer delay, the answer window of every probe that nobody
// answered, and the pauses the engine must keep. Everything above it is the engine's own.

#include "sim/SimModel.h"

#include <cstddef>
#include <vector>

namespace bench {

constexpr int AnswerDelayMs = 5;   // the simulator's slaves answer this long after a frame
constexpr int RequestPauseMs = 100; // the engine's pause between two requests
constexpr int FailedAttemptPauseMs = 125;

struct Wire
{
    std::size_t masterBytes = 0;
    std::size_t slaveBytes = 0;
    int masterFrames = 0;
    int answered = 0;
    int acknowledged = 0; // answered with a single character
    int unansweredProbes = 0;   // selections and pings nobody answered
    int unansweredCommands = 0; // any other frame nobody answered
};

Wire analyse(const std::vector<sim::SimJournalEvent>& journal);

// Seconds: wire bytes x 11 / baud + answered frames x the answer delay + unanswered probes x the
// answer window (330 bit times + 50 ms) + pauses between `requests` requests and after each
// unanswered command.
double boundSeconds(const Wire& wire, int baud, int requests);

} // namespace bench
