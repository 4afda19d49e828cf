#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

struct _mbus_frame;

// A meter's AES-128 key. Wiped when it goes out of scope: it is a secret.
class MbusAesKey {
public:
    MbusAesKey() = default;
    MbusAesKey(const MbusAesKey& other);
    MbusAesKey& operator=(const MbusAesKey& other);
    ~MbusAesKey();

    // 32 hexadecimal digits, blanks allowed anywhere. False for anything else; the caller says
    // what was wrong without repeating the text, which may be most of a key.
    bool setHex(const std::string& text);

    unsigned char bytes[16] = {};
};

using MbusAesBlock = std::array<unsigned char, 16>;

// The initialisation vector of EN 13757-3 security mode 5 for a CI 72 reply header (the first
// 12 data bytes): manufacturer, identification number, version and medium as on the wire, then
// the access number eight times.
MbusAesBlock mbusMode5Iv(const unsigned char* header);

// What a meter in mode 5 sends of its records: 2F 2F, the records, 2F up to whole 16-byte
// blocks, encrypted with AES-128-CBC. Empty when the library refuses.
std::vector<unsigned char> mbusMode5Encrypt(const MbusAesKey& key, const MbusAesBlock& iv,
                                            const std::vector<unsigned char>& records);

// What trying a key on an encrypted reply found; the checks are made in this order.
enum class MbusDecryptResult {
    Opened,            // the plaintext starts with 2F 2F and its records parse: the key is right
    NotAReply,         // not a variable-data reply whose records can be read
    NotEncrypted,      // neither a container record nor encrypted blocks announced as mode 5
    Truncated,         // the reply ends before the encrypted blocks it announces
    NotWholeBlocks,    // the ciphertext is not a whole number of 16-byte blocks
    NoFillerStart,     // the plaintext does not start with 2F 2F: not the meter's key
    RecordsUnparsable, // starts with 2F 2F, but its records do not parse
    LibraryFailure,    // the AES library refused
};

// One line saying which check failed (or that none did); never names the key.
const char* mbusDecryptResultText(MbusDecryptResult result);

// Opens the encrypted part of a meter's reply with key: the container record (DIF 0D, VIF FD,
// VIFE 3B) that a gateway forwards when it cannot decrypt the meter's telegram, or the blocks
// after the header of a reply whose configuration field names mode 5. On Opened, `opened` is
// the reply as it reads in clear: the container (or the blocks) replaced by the plaintext, the
// records around it kept; it is left alone otherwise.
MbusDecryptResult mbusDecryptReply(const _mbus_frame& reply, const MbusAesKey& key, _mbus_frame& opened);
