// libFuzzer target: frames put together from reads of any size, as the receive loop does it
// (read one byte, then as many as the parser says are missing, a read returning fewer bytes
// than asked). Whatever the split, the result is the one a single parse of the same bytes
// gives, and no read takes a byte of the next frame.
// Input: [n][n read sizes][line bytes]; with n = 0 every read returns all it is asked for.
#include "mbuslink/mbus.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

#define CHECK(condition)                                                                         \
    do {                                                                                         \
        if (!(condition))                                                                        \
            std::abort();                                                                        \
    } while (0)

struct Line
{
    const uint8_t* bytes;
    size_t size;
    size_t pos = 0;
    const uint8_t* reads;
    size_t readCount;
    size_t nextRead = 0;

    // Like a serial read: at most `want` bytes, possibly fewer, none at the end (a timeout).
    size_t read(uint8_t* out, size_t want)
    {
        size_t n = std::min(want, size - pos);
        if (readCount > 0)
            n = std::min<size_t>(n, std::max<uint8_t>(1, reads[nextRead++ % readCount]));
        std::memcpy(out, bytes + pos, n);
        pos += n;
        return n;
    }
};

bool completeAtOnce(const uint8_t* bytes, size_t size, size_t& length)
{
    mbus_frame frame;
    std::memset(&frame, 0, sizeof frame);
    if (mbus_parse(&frame, bytes, size) != MBUS_PARSE_COMPLETE)
        return false;
    length = size_t(mbus_frame_length(&frame));
    return true;
}

// One receive; returns false when the line is exhausted.
bool receiveOne(Line& line)
{
    const size_t start = line.pos;
    uint8_t buf[MBUS_FRAME_MAX_LENGTH];
    size_t len = line.read(buf, 1);
    if (len == 0)
        return false;
    size_t atOnce = 0;
    const bool complete = completeAtOnce(line.bytes + start, line.size - start, atOnce);
    for (;;) {
        mbus_frame frame;
        std::memset(&frame, 0, sizeof frame);
        const int missing = mbus_parse(&frame, buf, len);
        if (missing == MBUS_PARSE_COMPLETE) {
            // Exactly the frame a single parse finds: not a byte more or less.
            CHECK(complete && atOnce == len);
            uint8_t packed[MBUS_FRAME_MAX_LENGTH];
            CHECK(mbus_frame_pack(&frame, packed, sizeof packed) == int(len));
            CHECK(std::memcmp(packed, buf, len) == 0);
            return true;
        }
        if (missing < 0 || len + size_t(missing) > sizeof buf) {
            CHECK(!complete || atOnce > sizeof buf); // invalid in pieces means invalid at once
            return true;
        }
        const size_t n = line.read(buf + len, size_t(missing));
        if (n == 0) {
            CHECK(!complete); // ran out of bytes before the frame ended
            return false;
        }
        len += n;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 1)
        return 0;
    const size_t readCount = std::min<size_t>(bytes[0] % 16, size - 1);
    Line line{bytes + 1 + readCount, size - 1 - readCount, 0, bytes + 1, readCount};
    while (receiveOne(line)) {
    }
    return 0;
}
