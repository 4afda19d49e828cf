#pragma once

#include "app/InputFile.h"

#include <QJsonObject>
#include <QString>

#include <functional>

// Who may read a file that a write creates. An existing file always keeps its permissions.
enum class NewFileAccess
{
    Default,   // as the process's umask allows
    OwnerOnly, // files that hold secrets, such as the keys of a project
};

// Writes one indented JSON document whose top-level object is filled by `fill`. The previous
// file is replaced only when everything was written; where the folder forbids creating files
// but the file itself is writable, the file is rewritten in place. Returns false (and logs) on
// failure.
bool writeJsonFile(const QString& path, std::function<void(QJsonObject&)> fill,
                   NewFileAccess access = NewFileAccess::Default);

// What reading a JSON file found.
enum class JsonFileState
{
    Object,     // a JSON object, handed to `use`
    NotAnObject,// read, but not a JSON object: `use` got an empty object
    Missing,    // no file at the path: `use` not called
    Unreadable, // not a regular file, too large or refused by the system: `use` not called
};

// Hands the file's top-level object to `use` (an empty object when the text is not a JSON
// object). Returns false (and logs) without calling `use` when the file cannot be read; only
// regular files up to `maxBytes` are read (InputFile.h).
bool readJsonFile(const QString& path, std::function<void(const QJsonObject&)> use,
                  JsonFileState* state = nullptr, qint64 maxBytes = kInputFileSizeLimit);
