// libFuzzer target: arbitrary bytes through the record decoder, both as the application data of
// a reply and as records built field by field, through the decryption of a reply with a key,
// and through the hex reader of taveloconf-decode.
#include "mbusdecode/MbusDecodeJson.h"
#include "mbusdecode/MbusDecryption.h"
#include "mbusdecode/MbusFrameDecoder.h"
#include "mbusdecode/MbusHexInput.h"
#include "mbusdecode/MbusRecordDecoder.h"
#include "mbuslink/mbus.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// -?digits(.digits)? with no leading zeros but one: what the JSON output writes verbatim.
bool isJsonNumber(const std::string& t)
{
    size_t i = t.size() > 0 && t[0] == '-' ? 1 : 0;
    const size_t first = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
        ++i;
    if (i == first || (t[first] == '0' && i - first > 1))
        return false;
    if (i < t.size() && t[i] == '.') {
        const size_t fraction = ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        if (i == fraction)
            return false;
    }
    return i == t.size();
}

void check(const MbusDecodedRecord& r)
{
    if (r.raw.empty() || (!r.ok() && r.value.kind != MbusValueKind::None))
        std::abort();
    if (r.value.kind == MbusValueKind::Number && !isJsonNumber(r.value.number.toString()))
        std::abort();
    r.quantityText();
    r.displayText();
}

// The bytes as a reply: CI, then data (size at least 1).
mbus_frame replyOf(const uint8_t* bytes, size_t size)
{
    mbus_frame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.type = MBUS_FRAME_TYPE_LONG;
    frame.control = MBUS_CONTROL_MASK_RSP_UD;
    frame.control_information = bytes[0];
    frame.data_size = std::min<size_t>(size - 1, MBUS_FRAME_DATA_LENGTH);
    std::memcpy(frame.data, bytes + 1, frame.data_size);
    return frame;
}

// 1. The bytes as a reply. Decoded records cover the data exactly, fillers aside.
void decodeAsReply(const uint8_t* bytes, size_t size)
{
    if (size < 1)
        return;
    const mbus_frame frame = replyOf(bytes, size);

    MbusDecodedFrame decoded;
    std::string error;
    if (!mbusDecodeFrame(frame, decoded, error)) {
        if (error.empty())
            std::abort();
        return;
    }
    size_t pos = MBUS_DATA_VARIABLE_HEADER_LENGTH;
    for (const MbusDecodedRecord& r : decoded.records) {
        check(r);
        while (pos < frame.data_size && frame.data[pos] == MBUS_DIB_DIF_IDLE_FILLER)
            ++pos;
        if (pos + r.raw.size() > frame.data_size || std::memcmp(frame.data + pos, r.raw.data(), r.raw.size()) != 0)
            std::abort();
        pos += r.raw.size();
    }
    mbusDecodedFrameJson(decoded);
}

// The bytes as a reply, opened with the key 00 01 .. 0F: a reply that opens
// is no longer than the one it came from, and decodes.
void decryptAsReply(const uint8_t* bytes, size_t size)
{
    if (size < 1)
        return;
    const mbus_frame frame = replyOf(bytes, size);
    static MbusAesKey key = [] {
        MbusAesKey k;
        k.setHex("000102030405060708090A0B0C0D0E0F");
        return k;
    }();
    mbus_frame opened;
    std::memset(&opened, 0, sizeof opened);
    const MbusDecryptResult result = mbusDecryptReply(frame, key, opened);
    if (std::strlen(mbusDecryptResultText(result)) == 0)
        std::abort();
    if (result != MbusDecryptResult::Opened)
        return;
    MbusDecodedFrame decoded;
    std::string error;
    if (opened.data_size > frame.data_size || !mbusDecodeFrame(opened, decoded, error))
        std::abort();
}

// 2. A record filled field by field, counts and lengths unchecked, as a careless caller might.
void decodeBuiltRecord(const uint8_t* bytes, size_t size)
{
    mbus_data_record r;
    std::memset(&r, 0, sizeof r);
    size_t i = 0;
    auto next = [&]() -> unsigned char { return i < size ? bytes[i++] : 0; };
    r.drh.dib.dif = next();
    r.drh.dib.ndife = next();
    for (unsigned char& b : r.drh.dib.dife)
        b = next();
    r.drh.vib.vif = next();
    r.drh.vib.nvife = next();
    for (unsigned char& b : r.drh.vib.vife)
        b = next();
    const size_t text = std::min<size_t>(next(), MBUS_DATA_CUSTOM_VIF_MAX + 1);   // maybe unterminated
    for (size_t k = 0; k < text; ++k)
        r.drh.vib.custom_vif[k] = static_cast<char>(next());
    r.lvar = next();
    r.data_len = next() | size_t(next()) << 8;
    for (unsigned char& b : r.data)
        b = next();
    check(mbusDecodeRecord(r));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    decodeAsReply(bytes, size);
    decryptAsReply(bytes, size);
    decodeBuiltRecord(bytes, size);

    std::vector<unsigned char> parsed;
    std::string error;
    if (!mbusParseHexBytes(std::string(reinterpret_cast<const char*>(bytes), size), parsed, error) && error.empty())
        std::abort();
    return 0;
}
