#pragma once

#include <QString>

#include <cstddef>
#include <mutex>
#include <vector>

// Text of a raw frame for the frame log: every byte as "%02X", separated by
// spaces, except the key bytes of a key-writing command (CI 0x51 with a
// variable-length record VIF FD, VIFE 19), which read "**" so that AES keys
// never reach the log file or the log panel.
QString frameLogText(const unsigned char* frame, size_t length);


// The frame log of one link. Besides whole frames, the link logs chunks of any shape: an
// echo of our own frame with a damaged byte, an invalid frame, the pieces a purge drops.
// Shape-based masking misses those, so the key bytes of every frame sent are remembered
// until forget() (the end of the request) and masked wherever they show up: any run of two
// or more of them, with the rest of the key's span around it and the checksum after it, and
// a piece of a key cut off at a chunk's edge. Thread-safe.
class FrameLogRedactor
{
public:
    void rememberKeys(const unsigned char* frame, size_t length);
    void forget();
    QString text(const unsigned char* bytes, size_t length) const;

private:
    struct Secret
    {
        std::vector<unsigned char> key;
        size_t checksumGap = 0; // bytes between the key's end and the frame's checksum
    };
    void maskSecrets(const unsigned char* bytes, size_t length, std::vector<bool>& masked) const;

    mutable std::mutex mutex;
    std::vector<Secret> secrets;
};
