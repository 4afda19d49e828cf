/*
 * Turns raw frames into spaced hex text in which key bytes read **. Two layers share one flag per
 * byte: the record walk finds keys from the frame's own layout, and FrameLogRedactor also looks
 * for key bytes remembered from earlier frames, which catches pieces whose layout can no longer be
 * read. rememberKeys() has to run before text() is asked for such a piece, and after forget() only
 * the layout check is left. A mutex guards the remembered keys.
 */
#include "mbus/MbusFrameLog.h"

#include "mbuslink/mbus.h"

#include <algorithm>
#include <vector>

namespace {

constexpr size_t LongHeader = 7; // 68 L L 68 C A CI
constexpr unsigned char CiDataSend = 0x51;

// Marks the key bytes of a CI 0x51 long frame. The records are walked as
// EN 13757-3 lays them out; where the walk cannot go on, everything from the
// first key VIB (FD 99) on is masked, so a malformed command never leaks a key.
void markKeyBytes(const unsigned char* frame, size_t length, std::vector<bool>& masked)
{
    // The walk needs the seven header bytes plus checksum and stop byte, so anything shorter than
    // 9 bytes stays unmarked.
    if (length < LongHeader + 2 || frame[0] != 0x68 || frame[3] != 0x68 || frame[6] != CiDataSend)
        return;
    const size_t end = length - 2; // checksum and stop byte follow the data
    size_t i = LongHeader;
    // Fallback for when record boundaries are unknown: it masks up to the checksum instead of
    // guessing where the key ends. The 0x7F drops the extension bit, so 19 and 99 both match.
    auto maskFromKeyVib = [&](size_t from) {
        for (size_t k = from; k + 1 < end; ++k) {
            if (frame[k] == 0xFD && (frame[k + 1] & 0x7F) == 0x19) {
                for (size_t m = k + 2; m < end; ++m)
                    masked[m] = true;
                return;
            }
        }
    };
    while (i < end) {
        const size_t recordStart = i;
        const unsigned char dif = frame[i++];
        // A filler byte stands alone, with no VIF or data behind it.
        if (dif == 0x2F)
            continue;
        if ((dif & 0x0F) == 0x0F) { // manufacturer data up to the end
            maskFromKeyVib(recordStart);
            return;
        }
        unsigned char previous = dif;
        while ((previous & 0x80) && i < end)
            previous = frame[i++];
        if (i >= end) {
            maskFromKeyVib(recordStart);
            return;
        }
        const unsigned char vif = frame[i++];
        if ((vif & 0x7F) == 0x7C) { // plain-text VIF: length and text follow
            if (i >= end) {
                maskFromKeyVib(recordStart);
                return;
            }
            // Skips the length byte and the text. This can overshoot end, which the i > end check
            // below catches.
            i += 1 + frame[i];
        }
        bool keyVib = false;
        previous = vif;
        bool firstVife = true;
        while ((previous & 0x80) && i < end) {
            previous = frame[i++];
            // Only the VIFE directly after FD decides; a 19 further along the chain does not
            // count.
            if (firstVife && vif == 0xFD && (previous & 0x7F) == 0x19)
                keyVib = true;
            firstVife = false;
        }
        if (i > end) {
            maskFromKeyVib(recordStart);
            return;
        }
        int dataLength = mbus_dif_data_length(dif);
        // A negative length means that the next byte gives the size. With 0D FD 19 10 at index 7,
        // that byte is at index 10, and if it decodes to 16 the key fills 11 to 26.
        if (dataLength < 0) {
            if (i >= end) {
                maskFromKeyVib(recordStart);
                return;
            }
            dataLength = mbus_lvar_data_length(frame[i++]);
            if (dataLength < 0) {
                maskFromKeyVib(recordStart);
                return;
            }
        }
        const size_t dataEnd = i + static_cast<size_t>(dataLength);
        if (keyVib) {
            for (size_t m = i; m < dataEnd && m < end; ++m)
                masked[m] = true;
        }
        // The record claims more data than the frame holds. A key was already masked up to end
        // above; for another record the boundaries are in doubt, so the fallback searches from its
        // start.
        if (dataEnd > end) {
            if (!keyVib)
                maskFromKeyVib(recordStart);
            return;
        }
        i = dataEnd;
    }
}

// Marks the key bytes of a frame by its shape, and its checksum with them: the checksum is
// the byte sum of the frame, so it would give away the key's sum as well.
void markFrameKeys(const unsigned char* frame, size_t length, std::vector<bool>& masked)
{
    markKeyBytes(frame, length, masked);
    bool anyMasked = false;
    for (size_t i = 0; i < length; ++i)
        anyMasked = anyMasked || masked[i];
    // A marked byte implies that the walk's length check passed, so length - 2 is a valid index.
    if (anyMasked)
        masked[length - 2] = true;
}

QString hexText(const unsigned char* frame, size_t length, const std::vector<bool>& masked)
{
    QString text;
    text.reserve(static_cast<int>(length * 3));
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i) {
        if (i > 0)
            text += QLatin1Char(' ');
        if (masked[i]) {
            text += QLatin1String("**");
        } else {
            text += QLatin1Char(digits[frame[i] >> 4]);
            text += QLatin1Char(digits[frame[i] & 0x0F]);
        }
    }
    return text;
}

} // namespace

QString frameLogText(const unsigned char* frame, size_t length)
{
    if (!frame || length == 0)
        return QString();
    std::vector<bool> masked(length, false);
    markFrameKeys(frame, length, masked);
    return hexText(frame, length, masked);
}

// Stores each masked run as a secret of its own. In a 29-byte frame with the key at 11 to 26, the
// checksum index is 27 and the gap 0.
void FrameLogRedactor::rememberKeys(const unsigned char* frame, size_t length)
{
    if (!frame || length < 2)
        return;
    std::vector<bool> masked(length, false);
    markKeyBytes(frame, length, masked);
    const size_t checksum = length - 2;
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < checksum;) {
        if (!masked[i]) {
            ++i;
            continue;
        }
        Secret secret;
        while (i < checksum && masked[i])
            secret.key.push_back(frame[i++]);
        secret.checksumGap = checksum - i;
        secrets.push_back(std::move(secret));
    }
}

void FrameLogRedactor::forget()
{
    std::lock_guard<std::mutex> lock(mutex);
    secrets.clear();
}

// Tries every chunk position p against every key offset k. A match puts the key's start at p - k,
// which may lie before the chunk, hence the signed indexes. If a chunk opens with the last three
// bytes of a 16-byte key, p = 0, k = 13 and run = 3 give start -13: bytes 0 to 2 are masked, and
// the checksum is expected at 3 plus the gap.
void FrameLogRedactor::maskSecrets(const unsigned char* bytes, size_t length, std::vector<bool>& masked) const
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const Secret& secret : secrets) {
        const std::vector<unsigned char>& key = secret.key;
        const long n = static_cast<long>(key.size());
        for (long p = 0; p < static_cast<long>(length); ++p) {
            for (long k = 0; k < n; ++k) {
                long run = 0;
                while (p + run < static_cast<long>(length) && k + run < n && bytes[p + run] == key[k + run])
                    ++run;
                if (run == 0)
                    continue;
                const bool keyTailAtStart = p == 0 && k + run == n;
                const bool keyHeadAtEnd = p + run == static_cast<long>(length) && k == 0;
                // A lone matching byte can easily be coincidence, so it counts only at an edge
                // where the key may have been cut.
                if (run < 2 && !keyTailAtStart && !keyHeadAtEnd)
                    continue;
                // The whole span the key would occupy here, a damaged byte inside it included.
                const long start = p - k;
                for (long m = std::max(0L, start); m < std::min(static_cast<long>(length), start + n); ++m)
                    masked[m] = true;
                const long checksum = start + n + static_cast<long>(secret.checksumGap);
                if (checksum >= 0 && checksum < static_cast<long>(length))
                    masked[checksum] = true;
            }
        }
    }
}

QString FrameLogRedactor::text(const unsigned char* bytes, size_t length) const
{
    if (!bytes || length == 0)
        return QString();
    std::vector<bool> masked(length, false);
    markFrameKeys(bytes, length, masked);
    // Adds to the flags already set. It takes the lock itself, so text() must not hold the
    // non-recursive mutex here.
    maskSecrets(bytes, length, masked);
    return hexText(bytes, length, masked);
}
