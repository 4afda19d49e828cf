#pragma once

#include "mbusdecode/MbusFrameDecoder.h"

#include <string>

// A decoded frame as JSON: "type", "header", "more_records_follow", "records" (one object per
// record: quantity, unit, value, storage, tariff, subunit, function, raw) and, when a record
// could not be decoded, "errors" with its index and the reason. Numbers are written exactly.
std::string mbusDecodedFrameJson(const MbusDecodedFrame& frame);
