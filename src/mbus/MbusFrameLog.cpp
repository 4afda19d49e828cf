#include "mbus/MbusFrameLog.h"

#include "mbuslink/mbus.h"

#include <vector>

namespace {

constexpr size_t LongHeader = 7; // 68 L L 68 C A CI
constexpr unsigned char CiDataSend = 0x51;

// Marks the key bytes of a CI 0x51 long frame. The records are walked as
// EN 13757-3 lays them out; where the walk cannot go on, everything from the
// first key VIB (FD 99) on is masked, so a malformed command never leaks a key.
void markKeyBytes(const unsigned char* frame, size_t length, std::vector<bool>& masked)
{
    if (length < LongHeader + 2 || frame[0] != 0x68 || frame[3] != 0x68 || frame[6] != CiDataSend)
        return;
    const size_t end = length - 2; // checksum and stop byte follow the data
    size_t i = LongHeader;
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
            i += 1 + frame[i];
        }
        bool keyVib = false;
        previous = vif;
        bool firstVife = true;
        while ((previous & 0x80) && i < end) {
            previous = frame[i++];
            if (firstVife && vif == 0xFD && (previous & 0x7F) == 0x19)
                keyVib = true;
            firstVife = false;
        }
        if (i > end) {
            maskFromKeyVib(recordStart);
            return;
        }
        int dataLength = mbus_dif_data_length(dif);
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
        if (dataEnd > end) {
            if (!keyVib)
                maskFromKeyVib(recordStart);
            return;
        }
        i = dataEnd;
    }
}

} // namespace

QString frameLogText(const unsigned char* frame, size_t length)
{
    if (!frame || length == 0)
        return QString();
    std::vector<bool> masked(length, false);
    markKeyBytes(frame, length, masked);
    // The checksum is the byte sum of the frame, so it would give away the key's sum as well.
    bool anyMasked = false;
    for (bool m : masked)
        anyMasked = anyMasked || m;
    if (anyMasked)
        masked[length - 2] = true;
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
