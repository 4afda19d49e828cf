// libFuzzer target: the frame log's text of any bytes, and of key-writing commands whose key
// must never reach the log.
#include "FuzzSupport.h"

#include "gateway/GatewayFrames.h"
#include "mbus/MbusFrameLog.h"
#include "mbus/MbusFrameSequence.h"
#include "mbuslink/mbus.h"

#include <QStringList>

#include <string>

namespace {

QStringList tokensOf(const unsigned char* frame, size_t length)
{
    const QString text = frameLogText(frame, length);
    return length == 0 ? QStringList() : text.split(QLatin1Char(' '));
}

// Every byte is one token: its two digits, or "**" where masked. Returns the tokens.
QStringList checkShape(const unsigned char* frame, size_t length)
{
    const QStringList tokens = tokensOf(frame, length);
    FUZZ_CHECK(size_t(tokens.size()) == length);
    for (size_t i = 0; i < length; ++i) {
        const QString expected = QStringLiteral("%1").arg(frame[i], 2, 16, QLatin1Char('0')).toUpper();
        FUZZ_CHECK(tokens.at(int(i)) == expected || tokens.at(int(i)) == QLatin1String("**"));
    }
    return tokens;
}

void checkKeyIsMasked(const uint8_t* bytes, size_t size)
{
    if (size < 3)
        return;
    const MbusSlot slot = MbusSlot(bytes[0] | (bytes[1] << 8));
    const std::string key(reinterpret_cast<const char*>(bytes + 2), std::min<size_t>(size - 2, GatewayFrames::kMaxKeyLength));
    MbusFrameSequence sequence = GatewayFrames::setKey(MbusAddress(MbusSecondaryAddress(0x3600010212345678ULL)), slot, key);
    for (size_t n = 0; n < sequence.frames.size(); ++n) {
        mbus_frame* frame = sequence.frames[n];
        unsigned char packed[MBUS_FRAME_MAX_LENGTH];
        const int length = mbus_frame_pack(frame, packed, sizeof packed);
        FUZZ_CHECK(length > 0);
        const QStringList tokens = checkShape(packed, size_t(length));
        if (n + 1 == sequence.frames.size() && !key.empty()) {
            // The key is the last thing before checksum and stop byte.
            const int end = length - 2;
            for (int i = end - int(key.size()); i < end; ++i)
                FUZZ_CHECK(tokens.at(i) == QLatin1String("**"));
        }
    }
    for (mbus_frame* frame : sequence.frames)
        mbus_frame_free(frame);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    checkShape(bytes, size);
    checkKeyIsMasked(bytes, size);
    return 0;
}
