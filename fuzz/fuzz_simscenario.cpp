// libFuzzer target: the simulator's scenario loader. Any text is loaded or refused with a
// reason naming the place; never a crash.
#include "sim/SimScenario.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::string json(reinterpret_cast<const char*>(bytes), size);
    sim::SimScenario scenario;
    std::string error;
    if (!sim::SimScenario::parse(json, scenario, error) && error.empty())
        std::abort();
    return 0;
}
