// libFuzzer target: a settings file read as at start-up. Any file yields settings that save
// and load back unchanged, and a file of our own writing loads cleanly.
#include "FuzzSupport.h"

#include "app/JsonFile.h"
#include "app/TaveloApplicationSettings.h"

#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static fuzz::MemoryFile file;
    TaveloApplicationSettings settings;
    readJsonFile(file.path(bytes, size), [&settings](const QJsonObject& object) { settings.deserialize(object); });

    QJsonObject saved;
    settings.serialize(saved);
    FUZZ_CHECK(saved.size() == 8);
    TaveloApplicationSettings reloaded;
    reloaded.deserialize(saved);
    FUZZ_CHECK(reloaded.lastReadWasClean());
    QJsonObject savedAgain;
    reloaded.serialize(savedAgain);
    FUZZ_CHECK(saved == savedAgain);
    return 0;
}
