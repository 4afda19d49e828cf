#include "mbusdecode/MbusDecryption.h"

#include "mbusdecode/MbusHexInput.h"
#include "mbusdecode/MbusRecordSpan.h"
#include "mbuslink/mbus.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <memory>

namespace {

const unsigned char kFiller = MBUS_DIB_DIF_IDLE_FILLER;
const size_t kBlock = 16;
const unsigned char kContainerVife = 0x3B;

// AES-128-CBC over whole blocks, without padding of the library's own.
bool aesCbc(bool encrypt, const MbusAesKey& key, const MbusAesBlock& iv, const unsigned char* in, size_t n,
            std::vector<unsigned char>& out)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || n % kBlock != 0 || n > size_t(1) << 20)
        return false;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.bytes, iv.data(), encrypt ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return false;
    out.assign(n + kBlock, 0);
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, in, int(n)) != 1
        || EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1)
        return false;
    out.resize(size_t(written + last));
    return out.size() == n;
}

// The span of the data bytes that the encrypted part fills, and of the ciphertext within it.
struct EncryptedPart {
    size_t replaceStart = 0;
    size_t replaceLength = 0;
    size_t cipherStart = 0;
    size_t cipherLength = 0;
};

// The container record among the reply's records.
MbusDecryptResult findContainer(const mbus_frame& reply, EncryptedPart& part)
{
    mbus_frame_data data;
    std::memset(&data, 0, sizeof data);
    if (mbus_frame_data_parse(&reply, &data) != 0 || data.type != MBUS_DATA_TYPE_VARIABLE) {
        mbus_data_record_free(data.data_var.record);
        return MbusDecryptResult::NotAReply;
    }
    MbusDecryptResult result = MbusDecryptResult::NotEncrypted;
    size_t pos = MBUS_DATA_VARIABLE_HEADER_LENGTH;
    for (const mbus_data_record* r = data.data_var.record; r; r = r->next) {
        size_t start = 0;
        size_t length = 0;
        if (!mbusNextRecordSpan(reply, *r, pos, start, length))
            break;
        if (r->drh.vib.nvife > 0 && r->drh.vib.vife[0] == kContainerVife) {
            part.replaceStart = start;
            part.replaceLength = length;
            part.cipherLength = r->data_len;
            part.cipherStart = start + length - r->data_len;
            result = MbusDecryptResult::Opened;
            break;
        }
    }
    mbus_data_record_free(data.data_var.record);
    return result;
}

// The blocks right after the header of a reply whose configuration field (the header's last
// two bytes) names mode 5, bits 8 to 12, with their number in bits 4 to 7.
bool mode5Blocks(const mbus_frame& reply, EncryptedPart& part)
{
    const unsigned char* header = reply.data;
    if ((header[11] & 0x1F) != 5)
        return false;
    part.replaceStart = part.cipherStart = MBUS_DATA_VARIABLE_HEADER_LENGTH;
    part.replaceLength = part.cipherLength = size_t(header[10] >> 4) * kBlock;
    return true;
}

} // namespace

MbusAesKey::MbusAesKey(const MbusAesKey& other)
{
    std::memcpy(bytes, other.bytes, sizeof bytes);
}

MbusAesKey& MbusAesKey::operator=(const MbusAesKey& other)
{
    std::memcpy(bytes, other.bytes, sizeof bytes);
    return *this;
}

MbusAesKey::~MbusAesKey()
{
    OPENSSL_cleanse(bytes, sizeof bytes);
}

bool MbusAesKey::setHex(const std::string& text)
{
    std::string digits;
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits.push_back(c);
    }
    std::vector<unsigned char> parsed;
    std::string error; // quotes the text: not kept
    const bool ok = digits.size() == 2 * sizeof bytes && mbusParseHexBytes(digits, parsed, error) && parsed.size() == sizeof bytes;
    if (ok)
        std::memcpy(bytes, parsed.data(), sizeof bytes);
    OPENSSL_cleanse(&digits[0], digits.size());
    OPENSSL_cleanse(parsed.data(), parsed.size());
    OPENSSL_cleanse(&error[0], error.size());
    return ok;
}

MbusAesBlock mbusMode5Iv(const unsigned char* header)
{
    MbusAesBlock iv{};
    iv[0] = header[4]; // manufacturer, low byte first
    iv[1] = header[5];
    std::memcpy(iv.data() + 2, header, 4); // identification number
    iv[6] = header[6];                     // version
    iv[7] = header[7];                     // medium
    std::memset(iv.data() + 8, header[8], 8); // access number
    return iv;
}

std::vector<unsigned char> mbusMode5Encrypt(const MbusAesKey& key, const MbusAesBlock& iv,
                                            const std::vector<unsigned char>& records)
{
    std::vector<unsigned char> plain{kFiller, kFiller};
    plain.insert(plain.end(), records.begin(), records.end());
    plain.resize((plain.size() + kBlock - 1) / kBlock * kBlock, kFiller);
    std::vector<unsigned char> cipher;
    if (!aesCbc(true, key, iv, plain.data(), plain.size(), cipher))
        cipher.clear();
    return cipher;
}

const char* mbusDecryptResultText(MbusDecryptResult result)
{
    switch (result) {
    case MbusDecryptResult::Opened: return "the key opens the telegram: it starts with 2F 2F and its records parse";
    case MbusDecryptResult::NotAReply: return "not a variable-data reply whose records can be read";
    case MbusDecryptResult::NotEncrypted: return "the reply holds nothing encrypted (no container, not mode 5)";
    case MbusDecryptResult::Truncated: return "the reply ends before the encrypted blocks it announces";
    case MbusDecryptResult::NotWholeBlocks: return "the ciphertext is not a whole number of 16-byte blocks";
    case MbusDecryptResult::NoFillerStart: return "wrong key: the decrypted telegram does not start with 2F 2F";
    case MbusDecryptResult::RecordsUnparsable: return "the decrypted telegram starts with 2F 2F, but its records do not parse";
    case MbusDecryptResult::LibraryFailure: return "the AES library refused to decrypt";
    }
    return "unknown result";
}

MbusDecryptResult mbusDecryptReply(const mbus_frame& reply, const MbusAesKey& key, mbus_frame& opened)
{
    if (reply.type != MBUS_FRAME_TYPE_LONG || reply.control_information != MBUS_CONTROL_INFO_RESP_VARIABLE
        || reply.data_size < MBUS_DATA_VARIABLE_HEADER_LENGTH || reply.data_size > MBUS_FRAME_DATA_LENGTH)
        return MbusDecryptResult::NotAReply;
    EncryptedPart part;
    if (mode5Blocks(reply, part)) {
        if (part.cipherLength == 0)
            return MbusDecryptResult::NotEncrypted;
        if (part.cipherStart + part.cipherLength > reply.data_size)
            return MbusDecryptResult::Truncated;
    } else {
        const MbusDecryptResult found = findContainer(reply, part);
        if (found != MbusDecryptResult::Opened)
            return found;
    }
    if (part.cipherLength == 0 || part.cipherLength % kBlock != 0)
        return MbusDecryptResult::NotWholeBlocks;
    std::vector<unsigned char> plain;
    if (!aesCbc(false, key, mbusMode5Iv(reply.data), reply.data + part.cipherStart, part.cipherLength, plain))
        return MbusDecryptResult::LibraryFailure;
    if (plain[0] != kFiller || plain[1] != kFiller)
        return MbusDecryptResult::NoFillerStart;

    // The plaintext takes the place of what carried it; it is never longer.
    mbus_frame candidate = reply;
    candidate.next = nullptr;
    const unsigned char* d = reply.data;
    std::vector<unsigned char> data(d, d + part.replaceStart);
    data.insert(data.end(), plain.begin(), plain.end());
    data.insert(data.end(), d + part.replaceStart + part.replaceLength, d + reply.data_size);
    std::memcpy(candidate.data, data.data(), data.size());
    candidate.data_size = data.size();
    unsigned char packed[MBUS_FRAME_MAX_LENGTH];
    mbus_frame_pack(&candidate, packed, sizeof packed); // lengths and checksum of the new content

    mbus_frame_data parsed;
    std::memset(&parsed, 0, sizeof parsed);
    const bool recordsParse = mbus_frame_data_parse(&candidate, &parsed) == 0;
    mbus_data_record_free(parsed.data_var.record);
    if (!recordsParse)
        return MbusDecryptResult::RecordsUnparsable;
    opened = candidate;
    return MbusDecryptResult::Opened;
}
