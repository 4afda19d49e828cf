#include "mbusdecode/MbusFrameDecoder.h"

#include "mbusdecode/MbusRecordDecoder.h"
#include "mbusdecode/MbusValueCoding.h"
#include "mbuslink/mbus.h"

namespace {

// Where the record's bytes lie in the frame. Rebuilt from the parsed record they are the same,
// except for a plain-text VIF holding a zero byte, whose parsed text ends there.
bool nextRecordSpan(const mbus_frame& frame, const mbus_data_record& r, size_t& pos, size_t& start, size_t& length)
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

} // namespace

bool mbusDecodeFrame(const mbus_frame& frame, MbusDecodedFrame& out, std::string& error)
{
    out = MbusDecodedFrame();
    mbus_frame_data data;
    if (mbus_frame_data_parse(&frame, &data) != 0) {
        error = mbus_error_str();
        return false;
    }
    switch (data.type) {
    case MBUS_DATA_TYPE_ERROR:
        out.type = MbusDecodedFrame::Type::Error;
        out.errorCode = data.error;
        break;
    case MBUS_DATA_TYPE_FIXED:
        out.type = MbusDecodedFrame::Type::Fixed;
        out.header.id = MbusValueCoding::bcdDigits(data.data_fix.id_bcd, 4);
        out.header.accessNumber = data.data_fix.tx_cnt;
        out.header.status = data.data_fix.status;
        break;
    default: {
        const mbus_data_variable_header& h = data.data_var.header;
        out.header.id = MbusValueCoding::bcdDigits(h.id_bcd, 4);
        out.header.manufacturer = mbus_decode_manufacturer(h.manufacturer[0], h.manufacturer[1]);
        out.header.version = h.version;
        out.header.medium = h.medium;
        out.header.accessNumber = h.access_no;
        out.header.status = h.status;
        out.header.signature = unsigned(h.signature[0]) | unsigned(h.signature[1]) << 8;
        out.moreRecordsFollow = data.data_var.more_records_follow != 0;
        size_t pos = MBUS_DATA_VARIABLE_HEADER_LENGTH;
        for (const mbus_data_record* r = data.data_var.record; r; r = r->next) {
            out.records.push_back(mbusDecodeRecord(*r));
            size_t start = 0;
            size_t length = 0;
            if (nextRecordSpan(frame, *r, pos, start, length))
                out.records.back().raw.assign(frame.data + start, frame.data + start + length);
        }
        break;
    }
    }
    mbus_data_record_free(data.data_var.record);
    return true;
}
