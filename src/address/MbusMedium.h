#pragma once

#include <QString>

#include <cstdint>

// Medium name of a device-type code from ":/other/device_type.txt"; empty when the code has no
// entry. The table is filled on first use; safe to call from any thread.
QString getMbusMedium(uint8_t code);
