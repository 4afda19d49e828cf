#pragma once

#include "address/MbusTypes.h"

#include <cstdint>

// How a device is reached on the wired bus: by primary address, or by selecting its
// secondary address first.
struct MbusAddress {
    explicit MbusAddress(MbusPrimaryAddress primary) : value(primary), isPrimary(true) {}
    explicit MbusAddress(MbusSecondaryAddress secondary) : value(secondary), isPrimary(false) {}

    uint64_t value = 0;
    bool isPrimary = false;
};
