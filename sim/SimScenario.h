#pragma once
// Scenario files: a line's gateways, meters, radio links and failure switches as JSON
// (format in sim/README.md).

#include "sim/SimModel.h"

#include <string>
#include <utility>
#include <vector>

namespace sim {

struct SimScenario {
    std::uint64_t seed = 1;
    double warmupSeconds = 0.0;
    std::vector<SimGateway> gateways;
    std::vector<SimMeter> meters;
    std::vector<SimLink> links;
    std::vector<std::pair<std::string, SimFailure>> failures;  // device mask ("" = line)

    // Fills out from JSON text; on error returns false with a text naming the place.
    static bool parse(const std::string &json, SimScenario &out, std::string &error);
    static std::string builtInJson();
};

}  // namespace sim
