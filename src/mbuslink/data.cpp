// Application layer (EN 13757-3): data records, fixed and variable data structures.
#include "mbuslink/mbus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

thread_local char g_secondary[MBUS_SECONDARY_ADDRESS_LENGTH + 1];

// Error exit of the record parser. The record being built is not linked into the list until it is
// complete, so it has to be freed separately; either pointer may be null.
int fail(mbus_data_record* head, mbus_data_record* current)
{
    mbus_data_record_free(current);
    mbus_data_record_free(head);
    return -1;
}

bool isSlaveResponse(unsigned char control)
{
    // The mask drops the ACD and DFC bits, so 0x08, 0x18, 0x28 and 0x38 all count as a response.
    return (control & 0xCF) == MBUS_CONTROL_MASK_RSP_UD;
}

} // namespace

void mbus_data_record_free(mbus_data_record* record)
{
    while (record) {
        // The link has to be read before the record that holds it is freed.
        mbus_data_record* next = record->next;
        std::free(record);
        record = next;
    }
}

// Moves one cursor, pos, over DIF, DIFEs, VIF, optional plain text, VIFEs, optional LVAR and data,
// checking the bytes left before each read. The bytes 02 5A 10 01 give one record: data field 2
// means two data bytes, and VIF 0x5A has no extension. The list reaches the caller only after the
// whole span has parsed; one bad record discards all of them.
int mbus_data_records_parse(const unsigned char* data, size_t len, mbus_data_record** records,
                            size_t* count, int* more_records_follow)
{
    if (!records || !count || (!data && len > 0)) {
        mbus_error_str_set("Invalid arguments to record parser.");
        return -1;
    }
    *records = nullptr;
    *count = 0;
    if (more_records_follow)
        *more_records_follow = 0;

    mbus_data_record* head = nullptr;
    mbus_data_record* tail = nullptr;
    size_t n = 0;
    int more = 0;
    // Taken once, so all records of a call carry the same timestamp.
    const time_t now = std::time(nullptr);
    size_t pos = 0;

    while (pos < len) {
        const unsigned char dif = data[pos];
        // Fillers create no record, so a span of nothing but fillers succeeds with a null list and
        // a count of 0.
        if (dif == MBUS_DIB_DIF_IDLE_FILLER) {
            ++pos;
            continue;
        }
        // Zeroing matters: ndife and nvife are used as running indexes below, and next must be
        // null at the end of the list.
        auto* r = static_cast<mbus_data_record*>(std::calloc(1, sizeof(mbus_data_record)));
        if (!r) {
            mbus_error_str_set("Failed to allocate data record.");
            return fail(head, nullptr);
        }
        r->timestamp = now;
        r->drh.dib.dif = dif;
        ++pos;

        // Compared as whole bytes, since these two DIFs have no VIF or length behind them;
        // everything up to the end of the span becomes the record's data.
        if (dif == MBUS_DIB_DIF_MANUFACTURER_SPECIFIC || dif == MBUS_DIB_DIF_MORE_RECORDS_FOLLOW) {
            const size_t rest = len - pos;
            // A full long frame can exceed this: 252 data bytes less the 12-byte header and this
            // DIF leave 239, while a record holds 234.
            if (rest > MBUS_DATA_RECORD_DATA_MAX) {
                mbus_error_str_set("Manufacturer data of %zu bytes exceed a record.", rest);
                return fail(head, r);
            }
            if (rest > 0)
                std::memcpy(r->data, data + pos, rest);
            r->data_len = rest;
            if (dif == MBUS_DIB_DIF_MORE_RECORDS_FOLLOW)
                more = 1;
            pos = len;
        } else {
            unsigned char prev = dif;
            // Bit 7 of each byte announces one more DIFE, so the chain ends at the first byte
            // without it. The limit is tested before the store; an eleventh DIFE fails the parse.
            while (prev & MBUS_DIB_DIF_EXTENSION_BIT) {
                if (pos >= len) {
                    mbus_error_str_set("Premature end of record at DIFE.");
                    return fail(head, r);
                }
                if (r->drh.dib.ndife >= MBUS_DATA_RECORD_DIFE_MAX) {
                    mbus_error_str_set("Too many DIFEs.");
                    return fail(head, r);
                }
                prev = data[pos++];
                r->drh.dib.dife[r->drh.dib.ndife++] = prev;
            }

            if (pos >= len) {
                mbus_error_str_set("Premature end of record at VIF.");
                return fail(head, r);
            }
            const unsigned char vif = data[pos++];
            r->drh.vib.vif = vif;

            // The extension bit is masked off, so 0x7C and 0xFC both bring a text. It is read
            // here, between the VIF and any VIFEs.
            if ((vif & MBUS_DIB_VIF_WITHOUT_EXTENSION) == MBUS_DIB_VIF_PLAIN_TEXT) {
                if (pos >= len) {
                    mbus_error_str_set("Premature end of record at plain-text VIF length.");
                    return fail(head, r);
                }
                const size_t textLen = data[pos++];
                // pos never exceeds len, so the subtraction cannot wrap. The length comes from one
                // byte, at most 255, which leaves room for the terminator in custom_vif.
                if (textLen > len - pos) {
                    mbus_error_str_set("Plain-text VIF of %zu bytes runs past the data.", textLen);
                    return fail(head, r);
                }
                // Sent last character first.
                for (size_t i = 0; i < textLen; ++i)
                    r->drh.vib.custom_vif[i] = static_cast<char>(data[pos + textLen - 1 - i]);
                r->drh.vib.custom_vif[textLen] = '\0';
                pos += textLen;
            }

            // Restarts from the VIF, because its extension bit, not the text just read, tells
            // whether VIFEs follow.
            prev = vif;
            while (prev & MBUS_DIB_VIF_EXTENSION_BIT) {
                if (pos >= len) {
                    mbus_error_str_set("Premature end of record at VIFE.");
                    return fail(head, r);
                }
                if (r->drh.vib.nvife >= MBUS_DATA_RECORD_VIFE_MAX) {
                    mbus_error_str_set("Too many VIFEs.");
                    return fail(head, r);
                }
                prev = data[pos++];
                r->drh.vib.vife[r->drh.vib.nvife++] = prev;
            }

            int dataLength = mbus_dif_data_length(dif);
            // Negative only for data field 0x0D, where the length comes from an LVAR byte placed
            // after the whole VIB.
            if (dataLength < 0) {
                if (pos >= len) {
                    mbus_error_str_set("Premature end of record at LVAR.");
                    return fail(head, r);
                }
                r->lvar = data[pos++];
                dataLength = mbus_lvar_data_length(r->lvar);
                if (dataLength < 0) {
                    mbus_error_str_set("Reserved LVAR 0x%02X.", r->lvar);
                    return fail(head, r);
                }
            }
            const size_t dataLen = static_cast<size_t>(dataLength);
            // Checked for both sources of the length before anything is copied; a record ending
            // exactly at the end of the span passes.
            if (dataLen > len - pos) {
                mbus_error_str_set("Record data of %zu bytes run past the end of the data.", dataLen);
                return fail(head, r);
            }
            if (dataLen > MBUS_DATA_RECORD_DATA_MAX) {
                mbus_error_str_set("Record data of %zu bytes exceed a record.", dataLen);
                return fail(head, r);
            }
            if (dataLen > 0)
                std::memcpy(r->data, data + pos, dataLen);
            r->data_len = dataLen;
            pos += dataLen;
        }

        // Appending at the tail keeps the records in the order they were received.
        if (tail)
            tail->next = r;
        else
            head = r;
        tail = r;
        ++n;
    }

    *records = head;
    *count = n;
    if (more_records_follow)
        *more_records_follow = more;
    return 0;
}

// Checks the frame, then picks the layout by control information. The type is set only where
// decoding succeeds, so after a failure with a valid data pointer it stays 0.
int mbus_frame_data_parse(const mbus_frame* frame, mbus_frame_data* data)
{
    if (!data) {
        mbus_error_str_set("Invalid data argument.");
        return -1;
    }
    // Comes before the frame checks so that data is zeroed even when the frame is refused. A
    // record list still held here would be lost, so free it first.
    std::memset(data, 0, sizeof *data);
    if (!frame) {
        mbus_error_str_set("Invalid frame argument.");
        return -1;
    }
    // The size is tested too, since a caller can fill in a frame by hand and the code below relies
    // on data_size staying within the array.
    if ((frame->type != MBUS_FRAME_TYPE_LONG && frame->type != MBUS_FRAME_TYPE_CONTROL)
        || frame->data_size > MBUS_FRAME_DATA_LENGTH) {
        mbus_error_str_set("Frame of type %d carries no application data.", frame->type);
        return -1;
    }
    if (!isSlaveResponse(frame->control)) {
        mbus_error_str_set("Control field 0x%02X is not a slave response.", frame->control);
        return -1;
    }

    switch (frame->control_information) {
    case MBUS_CONTROL_INFO_ERROR_GENERAL:
        data->type = MBUS_DATA_TYPE_ERROR;
        // A reply without a data byte is accepted and reports 0, the same as an explicit code 0.
        data->error = frame->data_size > 0 ? frame->data[0] : 0;
        return 0;

    case MBUS_CONTROL_INFO_RESP_FIXED: {
        // Only a shortage is refused; bytes after the first 16 are ignored.
        if (frame->data_size < MBUS_DATA_FIXED_LENGTH) {
            mbus_error_str_set("Fixed data of %zu bytes, expected %d.", frame->data_size,
                               MBUS_DATA_FIXED_LENGTH);
            return -1;
        }
        mbus_data_fixed& f = data->data_fix;
        std::memcpy(f.id_bcd, frame->data, 4);
        f.tx_cnt = frame->data[4];
        f.status = frame->data[5];
        f.cnt1_type = frame->data[6];
        f.cnt2_type = frame->data[7];
        std::memcpy(f.cnt1_val, frame->data + 8, 4);
        std::memcpy(f.cnt2_val, frame->data + 12, 4);
        data->type = MBUS_DATA_TYPE_FIXED;
        return 0;
    }

    case MBUS_CONTROL_INFO_RESP_VARIABLE: {
        if (frame->data_size < MBUS_DATA_VARIABLE_HEADER_LENGTH) {
            mbus_error_str_set("Variable data header too short (%zu bytes).", frame->data_size);
            return -1;
        }
        mbus_data_variable_header& h = data->data_var.header;
        const unsigned char* d = frame->data;
        std::memcpy(h.id_bcd, d, 4);
        h.manufacturer[0] = d[4];
        h.manufacturer[1] = d[5];
        h.version = d[6];
        h.medium = d[7];
        h.access_no = d[8];
        h.status = d[9];
        h.signature[0] = d[10];
        h.signature[1] = d[11];
        int more = 0;
        // With exactly 12 data bytes the span is empty and the reply is valid with no records. On
        // failure the parser has already reset the list and count, but the header stays filled in.
        if (mbus_data_records_parse(d + MBUS_DATA_VARIABLE_HEADER_LENGTH,
                                    frame->data_size - MBUS_DATA_VARIABLE_HEADER_LENGTH,
                                    &data->data_var.record, &data->data_var.nrecords, &more)
            != 0)
            return -1;
        data->data_var.more_records_follow = more;
        data->type = MBUS_DATA_TYPE_VARIABLE;
        return 0;
    }

    default:
        mbus_error_str_set("Unsupported control information 0x%02X.", frame->control_information);
        return -1;
    }
}

const char* mbus_frame_get_secondary_address(const mbus_frame* frame)
{
    if (!frame || frame->type != MBUS_FRAME_TYPE_LONG
        || frame->control_information != MBUS_CONTROL_INFO_RESP_VARIABLE
        || frame->data_size < MBUS_DATA_VARIABLE_HEADER_LENGTH
        || frame->data_size > MBUS_FRAME_DATA_LENGTH) {
        mbus_error_str_set("Not a variable data response; no secondary address.");
        return nullptr;
    }
    const unsigned char* d = frame->data;
    // The identification number arrives lowest byte first and is printed reversed; the other four
    // bytes keep their order. Data starting 78 56 34 12 43 04 07 03 gives "1234567843040703".
    std::snprintf(g_secondary, sizeof g_secondary, "%02X%02X%02X%02X%02X%02X%02X%02X", d[3], d[2],
                  d[1], d[0], d[4], d[5], d[6], d[7]);
    return g_secondary;
}

int mbus_dif_data_length(unsigned char dif)
{
    // Indexed by the low four bits alone, so 0x8C looks up entry 12 and gives 4 bytes. Entry 13 is
    // the variable-length marker.
    static const int lengths[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, -1, 6, 8};
    return lengths[dif & MBUS_DIB_DIF_DATA];
}

// Splits the byte into ranges, each counting from its own base: 0xC5 is 5 bytes, so 10 BCD digits.
// The gaps 0xCA to 0xCF and 0xDA to 0xDF, and values above 0xF6, fall through to -1.
int mbus_lvar_data_length(unsigned char lvar)
{
    if (lvar <= 0xBF)
        return lvar;                 // text
    if (lvar >= 0xC0 && lvar <= 0xC9)
        return lvar - 0xC0;          // positive BCD, 2 digits per byte
    if (lvar >= 0xD0 && lvar <= 0xD9)
        return lvar - 0xD0;          // negative BCD
    if (lvar >= 0xE0 && lvar <= 0xEF)
        return lvar - 0xE0;          // binary
    // Steps of four bytes: 0xF0 gives 16, 0xF1 gives 20, up to 32 for 0xF4.
    if (lvar >= 0xF0 && lvar <= 0xF4)
        return 4 * (lvar - 0xEC);
    if (lvar == 0xF5)
        return 48;
    if (lvar == 0xF6)
        return 64;
    return -1;
}
