/*
 * Turns a reply frame into an MbusDecodedFrame. The link library first parses the frame, and the
 * parsed type then decides which header fields are filled. For variable data its linked list of
 * records is walked in order: mbusDecodeRecord interprets each one, and mbusNextRecordSpan finds
 * the bytes it came from. The position in the frame is carried from one record to the next, so no
 * record may be skipped.
 */
#include "mbusdecode/MbusFrameDecoder.h"

#include "mbusdecode/MbusRecordDecoder.h"
#include "mbusdecode/MbusRecordSpan.h"
#include "mbusdecode/MbusValueCoding.h"
#include "mbuslink/mbus.h"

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
    // A type other than error or fixed is read as variable data; out.type keeps its default.
    default: {
        const mbus_data_variable_header& h = data.data_var.header;
        out.header.id = MbusValueCoding::bcdDigits(h.id_bcd, 4);
        out.header.manufacturer = mbus_decode_manufacturer(h.manufacturer[0], h.manufacturer[1]);
        out.header.version = h.version;
        out.header.medium = h.medium;
        out.header.accessNumber = h.access_no;
        out.header.status = h.status;
        // Bytes 0x34 0x12 give 0x1234.
        out.header.signature = unsigned(h.signature[0]) | unsigned(h.signature[1]) << 8;
        out.moreRecordsFollow = data.data_var.more_records_follow != 0;
        size_t pos = MBUS_DATA_VARIABLE_HEADER_LENGTH;
        for (const mbus_data_record* r = data.data_var.record; r; r = r->next) {
            out.records.push_back(mbusDecodeRecord(*r));
            size_t start = 0;
            size_t length = 0;
            // If no span fits, raw keeps the bytes mbusDecodeRecord rebuilt.
            if (mbusNextRecordSpan(frame, *r, pos, start, length))
                out.records.back().raw.assign(frame.data + start, frame.data + start + length);
        }
        break;
    }
    }
    mbus_data_record_free(data.data_var.record);
    return true;
}
