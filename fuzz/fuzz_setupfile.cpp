// libFuzzer target: a setup file loaded through the JSON file reader, with its key store and
// projects, and the same object read as one project (bus, gateways, meters, filter). Loading
// must keep only well-formed keys, and what is loaded saves and loads back the same.
#include "FuzzSupport.h"

#include "app/JsonFile.h"
#include "project/KeyStore.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"

#include <QCoreApplication>
#include <QEvent>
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
    QJsonObject input;
    readJsonFile(file.path(bytes, size), [&setup, &input](const QJsonObject& object) {
        input = object;
        setup.deserialize(object);
    });
    checkKeys(setup.keyStore());

    ProjectData project;
    project.deserialize(input);
    QJsonObject projectSaved;
    project.serialize(projectSaved);
    ProjectData projectReloaded;
    projectReloaded.deserialize(projectSaved);
    QJsonObject projectSavedAgain;
    projectReloaded.serialize(projectSavedAgain);
    FUZZ_CHECK(projectSaved == projectSavedAgain);

    QJsonObject saved;
    setup.serialize(saved);
    SetupData reloaded;
    reloaded.deserialize(saved);
    QJsonObject savedAgain;
    reloaded.serialize(savedAgain);
    FUZZ_CHECK(saved == savedAgain);

    // A loaded project replaces its filter with deleteLater() and posts filter passes; with no
    // event loop here they would pile up run after run, and every run would look like a leak.
    QCoreApplication::sendPostedEvents(nullptr, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
