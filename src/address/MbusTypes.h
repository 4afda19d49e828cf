#pragma once

#include <cstdint>

// Identification number (BCD) in bits 0-31, manufacturer id 32-47, version 48-55, medium 56-63.
using MbusSecondaryAddress = uint64_t;
using MbusPrimaryAddress = unsigned char;
// Slot in a gateway list: 0 not listed, > 6 listed, entries numbered from 8.
using MbusSlot = uint16_t;
