#pragma once

#include "mbusdecode/MbusDecodedRecord.h"

struct _mbus_data_record;

// Decodes one data record as the link library parsed it: what it measures, its value scaled
// into the unit, where it is stored. Never throws; a record that cannot be decoded comes back
// with error set and as much as could be read (storage, function, raw bytes).
MbusDecodedRecord mbusDecodeRecord(const _mbus_data_record& record);
