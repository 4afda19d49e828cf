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

// A second device that answers to the address of a gateway already on the line: a meter that
// the gateway `host` forwards, given exactly that address and heard since, so that it answers
// every selection of the address and, with its own telegram, every data request.
inline void addTwin(sim::SimLine& line, sim::SimAddress address, sim::SimAddress host)
{
    sim::SimMeter twin;
    twin.address = address;
    twin.intervalSeconds = 10;
    twin.phaseSeconds = 1;
    twin.records = {0x04, 0x13, 0x39, 0x30, 0x00, 0x00}; // volume 12345 l
    line.addMeter(twin);
    line.addLink({address, host, -60});
    line.updateGateway(host, [address](sim::SimGateway& g) {
        sim::SimWhitelistEntry e;
        e.address = address;
        g.whitelist.push_back(e);
    });
    line.advanceTime(30);
}

} // namespace e2e
