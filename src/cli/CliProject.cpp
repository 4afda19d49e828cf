/*
 * Opens, searches and saves a project file for commands that run without a user interface. A path
 * passes several checks before SetupData loads it; channels are then looked up in the loaded
 * setup, and saving goes to the location the setup itself reports. Failures come back as false or
 * null with a message in *error, which is written without a null check, so callers must pass a
 * valid pointer.
 */
#include "cli/CliProject.h"

#include "app/JsonFile.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

namespace cli {

bool loadProject(SetupData& setup, const QString& path, QString* error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        *error = QStringLiteral("project file %1 does not exist").arg(path);
        return false;
    }
    if (!info.isFile()) {
        *error = QStringLiteral("project file %1 is not a regular file").arg(path);
        return false;
    }
    if (info.size() > kMaxSetupFileSize) {
        *error = QStringLiteral("project file %1 is larger than %2 bytes").arg(path).arg(kMaxSetupFileSize);
        return false;
    }
    // Checked before the setup reads it: a file that is not a project must never be saved
    // over with an empty setup.
    bool isSetup = false;
    JsonFileState state = JsonFileState::Missing;
    // The flag is set only inside the callback, so it stays false if no object is handed over.
    // Either a "projects" array or a "keystore" object is enough, so a file holding keys but no
    // channels is accepted too.
    readJsonFile(path, [&isSetup](const QJsonObject& object) {
        isSetup = object.value(QStringLiteral("projects")).isArray() || object.value(QStringLiteral("keystore")).isObject();
    }, &state);
    if (state != JsonFileState::Object || !isSetup) {
        *error = state == JsonFileState::Unreadable || state == JsonFileState::Missing
                     ? QStringLiteral("project file %1 cannot be read").arg(path)
                     : QStringLiteral("%1 is not a TaveloConf project file").arg(path);
        return false;
    }
    // The absolute path makes what the setup receives independent of the current directory.
    setup.load(info.absoluteFilePath());
    return true;
}

ProjectData* findChannel(const SetupData& setup, const QString& nameOrUuid, QString* error)
{
    QString uuid = nameOrUuid.trimmed();
    // Braces are dropped on both sides of the comparison, so "{ab-1}" and "ab-1" find the same
    // channel.
    if (uuid.startsWith(QLatin1Char('{')) && uuid.endsWith(QLatin1Char('}')))
        uuid = uuid.mid(1, uuid.size() - 2);
    QList<ProjectData*> byName;
    QStringList names;
    for (ProjectData* project : setup.projects()) {
        QString own = project->uuid();
        if (own.startsWith(QLatin1Char('{')) && own.endsWith(QLatin1Char('}')))
            own = own.mid(1, own.size() - 2);
        // A uuid match wins at once, even over a channel already collected by name. The empty
        // check keeps a blank argument from matching a channel that has no uuid.
        if (!uuid.isEmpty() && own.compare(uuid, Qt::CaseInsensitive) == 0)
            return project;
        // Names are compared exactly, with case and surrounding spaces, against the untrimmed
        // argument.
        if (project->name() == nameOrUuid)
            byName << project;
        names << QStringLiteral("\"%1\"").arg(project->name());
    }
    if (byName.size() == 1)
        return byName.first();
    if (byName.size() > 1) {
        QStringList uuids;
        for (ProjectData* project : byName)
            uuids << project->uuid();
        *error = QStringLiteral("%1 channels are named \"%2\"; name one by its uuid: %3")
                     .arg(byName.size())
                     .arg(nameOrUuid, uuids.join(QStringLiteral(", ")));
        return nullptr;
    }
    *error = names.isEmpty() ? QStringLiteral("the project has no channels")
                             : QStringLiteral("no channel \"%1\" in the project; its channels are %2")
                                   .arg(nameOrUuid, names.join(QStringLiteral(", ")));
    return nullptr;
}

bool saveProject(SetupData& setup, QString* error)
{
    if (!setup.save()) {
        *error = QStringLiteral("the project could not be saved to %1; the file is left as it was")
                     .arg(setup.saveLocation());
        return false;
    }
    return true;
}

} // namespace cli
