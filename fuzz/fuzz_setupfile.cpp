// libFuzzer target: a setup file loaded through the JSON file reader, with its key store.
// Loading must keep only well-formed keys, and what is loaded saves and loads back the same.
#include "FuzzSupport.h"

#include "app/JsonFile.h"
#include "project/KeyStore.h"
#include "project/SetupData.h"

#include <QJsonObject>

namespace {

void checkKeys(const KeyStore& store)
{
    for (const auto& entry : store.deviceKeys())
        FUZZ_CHECK(fuzz::isKeyText(entry.second));
    for (const auto& entry : store.idKeys())
        FUZZ_CHECK(fuzz::isKeyText(entry.second));
    for (const auto& entry : store.manufacturerKeys())
        FUZZ_CHECK(fuzz::isKeyText(entry.second));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static fuzz::MemoryFile file;
    SetupData setup;
    readJsonFile(file.path(bytes, size), [&setup](const QJsonObject& object) { setup.deserialize(object); });
    checkKeys(setup.keyStore());

    QJsonObject saved;
    setup.serialize(saved);
    SetupData reloaded;
    reloaded.deserialize(saved);
    QJsonObject savedAgain;
    reloaded.serialize(savedAgain);
    FUZZ_CHECK(saved == savedAgain);
    return 0;
}
