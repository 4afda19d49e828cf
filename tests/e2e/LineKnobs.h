#pragma once
// Harsher lines for the bus suites, switched on from the environment (unset: each suite's own
// quick line):
//   TAVELO_E2E_BAUD=300   the line's speed; the simulator then takes each byte's real time
//   TAVELO_E2E_LATE=0.3   that share of all answers comes 400 ms late, beyond the suites' read
//                         timeout of 300 ms
// Wait limits in the suites grow with waitFactor(), so a slow run fails only on a real fault.

#include "sim/SimLine.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>

namespace lineknobs {

constexpr int LateAnswerMs = 400;

// The baud rate asked for, or usual.
inline int baud(int usual)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("TAVELO_E2E_BAUD", &ok);
    return ok && value > 0 ? value : usual;
}

inline bool slowLine()
{
    return qEnvironmentVariableIsSet("TAVELO_E2E_BAUD");
}

// Share of answers that come late, 0 to 1.
inline double lateShare()
{
    bool ok = false;
    const double value = qEnvironmentVariable("TAVELO_E2E_LATE").toDouble(&ok);
    return ok && value > 0 ? std::min(value, 1.0) : 0.0;
}

// Paces the line at the baud rate asked for and makes answers late, as asked. Failures a test
// sets for one device take precedence over the late answers of the whole line.
inline void apply(sim::SimLine& line)
{
    if (slowLine()) {
        line.setPacing(true);
        line.setBaudRate(baud(0));
    }
    if (lateShare() > 0) {
        sim::SimFailure late;
        late.kind = sim::SimFailureKind::Late;
        late.probability = lateShare();
        late.lateMs = LateAnswerMs;
        line.setLineFailure(late);
    }
}

// How many times longer than usual a wait may take on the line asked for.
inline int waitFactor(int usualBaud)
{
    int factor = std::max(1, usualBaud / baud(usualBaud));
    if (lateShare() > 0)
        factor *= 4;
    return factor;
}

} // namespace lineknobs
