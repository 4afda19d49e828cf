#include "mbusdecode/MbusRecordSpan.h"

#include "mbuslink/mbus.h"

// Where the record's bytes lie in the frame. Rebuilt from the parsed record they are the same,
// except for a plain-text VIF holding a zero byte, whose parsed text ends there.
bool mbusNextRecordSpan(const mbus_frame& frame, const mbus_data_record& r, size_t& pos, size_t& start, size_t& length)
{
    const unsigned char* d = frame.data;
    const size_t end = frame.data_size;
    while (pos < end && d[pos] == MBUS_DIB_DIF_IDLE_FILLER)
        ++pos;
    start = pos;
    length = end - start;
    if (r.drh.dib.dif != MBUS_DIB_DIF_MANUFACTURER_SPECIFIC && r.drh.dib.dif != MBUS_DIB_DIF_MORE_RECORDS_FOLLOW) {
        const size_t vifAt = start + 1 + r.drh.dib.ndife;
        length = 1 + r.drh.dib.ndife + 1 + r.drh.vib.nvife + r.data_len;
        if (vifAt < end && (d[vifAt] & 0x7F) == MBUS_DIB_VIF_PLAIN_TEXT && vifAt + 1 < end)
            length += 1 + d[vifAt + 1];
        if ((r.drh.dib.dif & MBUS_DIB_DIF_DATA) == MBUS_DIB_DIF_VARIABLE_LENGTH)
            length += 1;
    }
    if (length == 0 || length > end - start)   // cannot happen for a record the link library parsed
        return false;
    pos = start + length;
    return true;
}

