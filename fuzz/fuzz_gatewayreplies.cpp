// libFuzzer target: chains of up to 16 reply frames through every gateway reply decoder.
// Input: segments of [length][control][CI][data...] (length counts control, CI and data), built
// field by field so that checksums are no obstacle.
#include "FuzzSupport.h"

#include "gateway/GatewayReplies.h"
#include "mbuslink/mbus.h"

#include <cstring>

namespace {

constexpr int kMaxFrames = 16;

mbus_frame* buildChain(const uint8_t* bytes, size_t size)
{
    mbus_frame* first = nullptr;
    mbus_frame* last = nullptr;
    size_t pos = 0;
    for (int n = 0; n < kMaxFrames && pos < size; ++n) {
        const size_t declared = bytes[pos++];
        const size_t length = std::min(declared, size - pos);
        const uint8_t* segment = bytes + pos;
        pos += length;
        mbus_frame* frame = mbus_frame_new(MBUS_FRAME_TYPE_LONG);
        FUZZ_CHECK(frame);
        frame->address = 0xFD;
        frame->control = length > 0 ? segment[0] : 0x08;
        frame->control_information = length > 1 ? segment[1] : 0x72;
        frame->data_size = length > 2 ? std::min<size_t>(length - 2, MBUS_FRAME_DATA_LENGTH) : 0;
        if (frame->data_size)
            std::memcpy(frame->data, segment + 2, frame->data_size);
        (last ? last->next : first) = frame;
        last = frame;
    }
    return first;
}

template <typename T>
void checkStatus(const MbusResult<T>& result)
{
    FUZZ_CHECK(result.status >= 0 && result.status <= 4);
}

template <typename T>
void checkList(const MbusResult<std::list<T>>& result)
{
    checkStatus(result);
    // A failed decode never hands over a partial list.
    FUZZ_CHECK(result.status == 1 || result.value.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    MbusResult<mbus_frame*> reply;
    reply.status = 1;
    reply.value = buildChain(bytes, size);

    checkStatus(GatewayReplies::gatewayData(reply));
    checkList(GatewayReplies::radioScanList(reply));
    checkList(GatewayReplies::whitelist(reply));
    checkStatus(GatewayReplies::meterInfo(reply));
    // The meter the header names (so the record walk is reached), and one it does not name.
    MbusSecondaryAddress named = 0;
    if (reply.value && reply.value->data_size >= 8) {
        for (int i = 7; i >= 0; --i)
            named = (named << 8) | reply.value->data[i];
    }
    checkStatus(GatewayReplies::meterData(reply, named));
    const MbusResult<MbusMeterData> other = GatewayReplies::meterData(reply, ~named);
    FUZZ_CHECK(other.status == 0 || other.status == 2);

    // A failed exchange is never read, whatever frames it carries.
    reply.status = 0;
    FUZZ_CHECK(GatewayReplies::whitelist(reply).value.empty());

    mbus_frame_free(reply.value);
    return 0;
}
