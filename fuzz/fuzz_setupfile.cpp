// libFuzzer target: a setup file loaded through the JSON file reader, with its key store.
// Loading must keep only well-formed keys, and what is loaded saves and loads back the same.
#include "FuzzSupport.h"

#include "app/JsonFile.h"
#include "project/KeyStore.h"
#include "project/SetupData.h"

#include <QJsonObject>
#include <QRegularExpression>

namespace {

bool isKeyText(const std::string& key)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return pattern.match(QString::fromStdString(key)).hasMatch();
}

void checkKeys(const KeyStore& store)
{
    for (const auto& entry : store.deviceKeys())
        FUZZ_CHECK(isKeyText(entry.second));
    for (const auto& entry : store.idKeys())
        FUZZ_CHECK(isKeyText(entry.second));
    for (const auto& entry : store.manufacturerKeys())
        FUZZ_CHECK(isKeyText(entry.second));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLog();
    return 0;
}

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
