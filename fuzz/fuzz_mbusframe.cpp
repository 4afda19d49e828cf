// libFuzzer target: arbitrary line bytes through frame parsing and the application layer.
#include "mbuslink/mbus.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void decode(const mbus_frame* frame)
{
    mbus_frame_data data;
    if (mbus_frame_data_parse(frame, &data) == 0) {
        size_t n = 0;
        for (const mbus_data_record* r = data.data_var.record; r; r = r->next) {
            if (r->data_len > MBUS_DATA_RECORD_DATA_MAX || r->drh.dib.ndife > MBUS_DATA_RECORD_DIFE_MAX
                || r->drh.vib.nvife > MBUS_DATA_RECORD_VIFE_MAX)
                std::abort();
            ++n;
        }
        if (n != data.data_var.nrecords)
            std::abort();
        mbus_data_record_free(data.data_var.record);
    } else if (data.data_var.record != nullptr) {
        std::abort(); // a failed parse must leave nothing to free
    }
    mbus_frame_get_secondary_address(frame);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // 1. The bytes as they come off the line.
    mbus_frame frame;
    std::memset(&frame, 0, sizeof frame);
    const int r = mbus_parse(&frame, bytes, size);
    if (r == MBUS_PARSE_COMPLETE) {
        // A valid frame packs back to exactly the bytes it came from.
        const int len = mbus_frame_length(&frame);
        unsigned char packed[MBUS_FRAME_MAX_LENGTH];
        if (len <= 0 || static_cast<size_t>(len) > size
            || mbus_frame_pack(&frame, packed, sizeof packed) != len
            || std::memcmp(packed, bytes, static_cast<size_t>(len)) != 0)
            std::abort();
        decode(&frame);
    } else if (r > 0) {
        // Asking for more is only right when the bytes so far are a frame's beginning.
        if (size > MBUS_FRAME_MAX_LENGTH)
            std::abort();
    }

    // 2. The bytes as the application data of a slave reply (no checksum to get past):
    //    first byte = CI, the rest = data.
    if (size >= 1) {
        std::memset(&frame, 0, sizeof frame);
        frame.type = MBUS_FRAME_TYPE_LONG;
        frame.control = MBUS_CONTROL_MASK_RSP_UD;
        frame.address = 1;
        frame.control_information = bytes[0];
        frame.data_size = size - 1 > MBUS_FRAME_DATA_LENGTH ? MBUS_FRAME_DATA_LENGTH : size - 1;
        std::memcpy(frame.data, bytes + 1, frame.data_size);
        decode(&frame);
    }

    // 3. The record walker on the raw span, as the simulator uses it for command records.
    mbus_data_record* records = nullptr;
    size_t count = 0;
    int more = 0;
    if (mbus_data_records_parse(bytes, size, &records, &count, &more) == 0)
        mbus_data_record_free(records);
    else if (records != nullptr || count != 0)
        std::abort();
    return 0;
}
