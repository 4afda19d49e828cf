#pragma once

#include <cstddef>

struct _mbus_frame;
struct _mbus_data_record;

// Where a record the link library parsed lies in its frame's data. pos: where the search
// starts (the first record: just after the 12-byte header), moved past the record. start and
// length: the record's bytes, fillers before it skipped. False when the record does not fit,
// which cannot happen for a record parsed from this frame.
bool mbusNextRecordSpan(const _mbus_frame& frame, const _mbus_data_record& record, size_t& pos, size_t& start,
                        size_t& length);
