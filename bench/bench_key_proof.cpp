// What trying a key on a meter's telegram costs: the key check tries the store's key on every
// telegram a gateway forwarded unopened, each time the bus changes, and verify-keys once per
// meter. The telegram is the largest a gateway forwards (a container of 176 bytes, 11 blocks).
//
//   bench_key_proof [tries]    default 200000
//
// Prints the time per try with the meter's key (decrypted, checked and its records parsed) and
// with a wrong one (refused at the first block's 2F 2F), and the tries per second.
#include "mbusdecode/MbusDecryption.h"
#include "mbuslink/mbus.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// ABC 50010001, version 1, water, access number 7; status and configuration 0.
const std::vector<unsigned char> kHeader{0x01, 0x00, 0x01, 0x50, 0x43, 0x04, 0x01, 0x07, 0x07, 0x00, 0x00, 0x00};

mbus_frame containerReply(const MbusAesKey& key)
{
    // 29 volume records of 6 bytes: 174 bytes, with 2F 2F the 11 blocks of the largest container.
    std::vector<unsigned char> records;
    for (int i = 0; i < 29; ++i)
        records.insert(records.end(), {0x04, 0x13, static_cast<unsigned char>(i), 0x56, 0x34, 0x12});
    const std::vector<unsigned char> cipher = mbusMode5Encrypt(key, mbusMode5Iv(kHeader.data()), records);
    std::vector<unsigned char> data = kHeader;
    data.insert(data.end(), {0x0D, 0xFD, 0x3B, static_cast<unsigned char>(cipher.size())});
    data.insert(data.end(), cipher.begin(), cipher.end());
    data.insert(data.end(), {0x01, 0xFD, 0x71, 0xC4, 0x02, 0x74, 0x0A, 0x00});
    mbus_frame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.type = MBUS_FRAME_TYPE_LONG;
    frame.control = MBUS_CONTROL_MASK_RSP_UD;
    frame.address = 0xFD;
    frame.control_information = MBUS_CONTROL_INFO_RESP_VARIABLE;
    std::memcpy(frame.data, data.data(), data.size());
    frame.data_size = data.size();
    return frame;
}

// Microseconds per try; false when a try does not give the expected result.
bool timeTries(const mbus_frame& reply, const MbusAesKey& key, MbusDecryptResult expected, int tries, double* microseconds)
{
    mbus_frame opened;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < tries; ++i) {
        if (mbusDecryptReply(reply, key, opened) != expected)
            return false;
    }
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    *microseconds = spent.count() / tries;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int tries = argc > 1 ? std::atoi(argv[1]) : 200000;
    if (tries <= 0) {
        std::fprintf(stderr, "usage: bench_key_proof [tries]\n");
        return 2;
    }
    MbusAesKey meterKey;
    MbusAesKey wrongKey;
    meterKey.setHex("0EB7AF18990BDB98AA9D5C5012BF5EDF");
    wrongKey.setHex("D8423E7932427176A233B7A76887BB62");
    const mbus_frame reply = containerReply(meterKey);
    std::printf("container of %zu bytes in a reply of %zu data bytes, %d tries each\n",
                size_t(reply.data[15]), reply.data_size, tries);
    const struct {
        const char* name;
        const MbusAesKey* key;
        MbusDecryptResult expected;
    } cases[] = {{"meter's key (opens)", &meterKey, MbusDecryptResult::Opened},
                 {"wrong key (refused)", &wrongKey, MbusDecryptResult::NoFillerStart}};
    for (const auto& c : cases) {
        double us = 0;
        if (!timeTries(reply, *c.key, c.expected, tries, &us)) {
            std::fprintf(stderr, "%s: unexpected result\n", c.name);
            return 1;
        }
        std::printf("%-22s %8.2f us per try  %10.0f tries/s\n", c.name, us, 1e6 / us);
    }
    return 0;
}
