#pragma once
// Gateways for the simulated lines of the bus suites.

#include "sim/SimLine.h"

#include <cstdint>

namespace e2e {

// A gateway that has heard `heard` meters, meter(0) onwards, and forwards the first `listed`.
inline sim::SimGateway gatewayHearing(sim::SimAddress address, sim::SimAddress (*meter)(int), int heard, int listed)
{
    sim::SimGateway g;
    g.address = address;
    g.firmware = "1.10.0";
    g.mode = sim::SimMode::T;
    for (int i = 0; i < heard; ++i)
        g.radioScanList.push_back({meter(i), static_cast<std::int8_t>(-60 - i % 20), i % 2 == 0, 0.0});
    for (int i = 0; i < listed; ++i) {
        sim::SimWhitelistEntry e;
        e.address = meter(i);
        g.whitelist.push_back(e);
    }
    return g;
}

} // namespace e2e
