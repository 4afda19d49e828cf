#pragma once

#include <QString>

class ProjectData;
class SetupData;

// Project files as taveloconf-cli opens and saves them: only a file that was read as a setup
// file is ever written back, and always through the program's own atomic writer.
namespace cli {

// Reads the setup file at path into setup (which must be empty). False with a message when
// the file is missing, not a regular file, too large, unreadable or not a project file.
bool loadProject(SetupData& setup, const QString& path, QString* error);

// The channel named `nameOrUuid` (exact name, or uuid with or without braces). Null with a
// message listing the channels when there is none, or when the name is not unique.
ProjectData* findChannel(const SetupData& setup, const QString& nameOrUuid, QString* error);

// Saves the setup where it was loaded from (replaced in one step; a new file is readable by
// its owner only, as it holds keys).
bool saveProject(SetupData& setup, QString* error);

} // namespace cli
