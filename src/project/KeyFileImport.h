#pragma once

#include <QString>
#include <QStringList>

class KeyStore;

// Largest key file read; a real one holds a few hundred bytes per meter.
constexpr qint64 kMaxKeyFileSize = 16 * 1024 * 1024;

// Imports one line of a key file: manufacturer;id;key, id;key or manufacturer;key. In a line of
// three cells an empty manufacturer or id cell leaves that part open; a malformed one rejects
// the line.
void importKeyLine(KeyStore& store, const QStringList& fields);

// Imports every line of a key file, then logs what the store holds. Malformed lines are logged
// and skipped; a file that is not a regular file or is larger than kMaxKeyFileSize is refused
// with a log line and imports nothing.
void importKeyFile(KeyStore& store, const QString& path);
