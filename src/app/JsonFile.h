#pragma once

#include "app/FileFailure.h"
#include "app/InputFile.h"

#include <QJsonObject>
#include <QString>

#include <functional>

// Who may read the file a write leaves behind.
enum class FileAccess
{
    Default,   // a new file as the process's umask allows; an existing file keeps its permissions
    OwnerOnly, // a new file readable by its owner only; an existing file keeps its permissions
    Private,   // readable by its owner only, also when the file existed: it holds keys
};

// Writes one indented JSON document whose top-level object is filled by `fill`. The previous
// file is replaced only when everything was written; where the folder forbids creating files
// but the file itself is writable, the file is rewritten in place. Returns false (and logs) on
// failure, and then says why in `failure` when given.
bool writeJsonFile(const QString& path, std::function<void(QJsonObject&)> fill,
                   FileAccess access = FileAccess::Default, FileFailure* failure = nullptr);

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
// regular files up to `maxBytes` are read (InputFile.h). Whenever no JSON object was found,
// `failure` (when given) says why.
bool readJsonFile(const QString& path, std::function<void(const QJsonObject&)> use,
                  JsonFileState* state = nullptr, qint64 maxBytes = kInputFileSizeLimit,
                  FileFailure* failure = nullptr);
