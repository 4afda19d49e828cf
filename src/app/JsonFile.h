#pragma once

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

// Hands the file's top-level object to `use` (an empty object when the text is not a JSON
// object). Returns false (and logs) without calling `use` when the file cannot be opened.
bool readJsonFile(const QString& path, std::function<void(const QJsonObject&)> use);
