#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

// Writes one indented JSON document whose top-level object is filled by `fill`. The file is
// replaced as a whole only when everything was written. Returns false (and logs) on failure.
bool writeJsonFile(const QString& path, std::function<void(QJsonObject&)> fill);

// Hands the file's top-level object to `use` (an empty object when the text is not a JSON
// object). Returns false (and logs) without calling `use` when the file cannot be opened.
bool readJsonFile(const QString& path, std::function<void(const QJsonObject&)> use);
