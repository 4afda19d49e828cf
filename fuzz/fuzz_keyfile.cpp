// libFuzzer target: key-file import. Only well-formed keys are stored, whatever the lines hold.
#include "FuzzSupport.h"

#include "project/KeyFileImport.h"
#include "project/KeyStore.h"

#include <QJsonObject>

namespace {

bool isBcd(uint32_t id)
{
    // Tests the eight hex digits from the lowest up: 0x12345678 passes, 0x1234567A fails at shift
    // 0.
    for (int shift = 0; shift < 32; shift += 4) {
        if (((id >> shift) & 0xF) > 9)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // Static, so runs share one descriptor; path() empties the file first, so a short input keeps
    // no tail of a longer one.
    static fuzz::MemoryFile file;
    KeyStore store;
    importKeyFile(store, file.path(bytes, size));
    for (const auto& entry : store.deviceKeys()) {
        FUZZ_CHECK(fuzz::isKeyText(entry.second));
        // The low 32 bits must be decimal digits and the top 16 zero; bits 32 to 47 go unchecked.
        FUZZ_CHECK(isBcd(uint32_t(entry.first)) && (entry.first >> 48) == 0);
    }
    for (const auto& entry : store.idKeys())
        FUZZ_CHECK(fuzz::isKeyText(entry.second) && isBcd(entry.first));
    for (const auto& entry : store.manufacturerKeys())
        FUZZ_CHECK(fuzz::isKeyText(entry.second) && entry.first != 0);

    // What was imported saves and loads back as it is.
    QJsonObject saved;
    store.serialize(saved);
    // Starts empty, so equal maps can only come from the saved JSON.
    KeyStore reloaded;
    reloaded.deserialize(saved);
    FUZZ_CHECK(reloaded.deviceKeys() == store.deviceKeys() && reloaded.idKeys() == store.idKeys()
               && reloaded.manufacturerKeys() == store.manufacturerKeys());
    return 0;
}
