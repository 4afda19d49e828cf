#pragma once

#include "app/FileFailure.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class KeyStore;

// Largest key file read; a real one holds a few hundred bytes per meter.
constexpr qint64 kMaxKeyFileSize = 16 * 1024 * 1024;

// Why one line of a key file gave no key: the key of the reason's text in the user interface's
// tables and the values it names (%1, %2, ...). Never holds a key.
struct KeyLineProblem
{
    QString reason;
    QStringList args;

    bool isNone() const { return reason.isEmpty(); }
    // The reason in English, for the command line.
    QString englishText() const;
};

struct SkippedKeyLine
{
    int line = 0; // in the file, from 1
    KeyLineProblem problem;
};

// What a key file import did.
struct KeyImportSummary
{
    FileFailure failure; // the file could not be read: nothing was imported
    int added = 0;       // keys for devices, ids or manufacturers that had none
    int replaced = 0;    // keys in place of a different one
    int unchanged = 0;   // keys the store held already
    QList<SkippedKeyLine> skipped;
    // Keys of the file tried on the meters' own telegrams read this session (see SetupData):
    int proven = 0;     // keys that opened a meter's telegram
    int notOpening = 0; // keys that opened none of the telegrams they were tried on

    int keys() const { return added + replaced + unchanged; }
    // "path", "problem", "detail" (FileFailure), "added", "replaced", "unchanged", "proven",
    // "notOpening" and "skipped": a list of {"line", "reason", "args"}.
    QVariantMap toVariantMap() const;
};

// Imports one line of a key file: manufacturer;id;key, id;key or manufacturer;key. In a line of
// three cells an empty manufacturer or id cell leaves that part open; a malformed one rejects
// the line. Says why a line gave no key.
KeyLineProblem importKeyLine(KeyStore& store, const QStringList& fields);

// Imports every line of a key file, then logs what the store holds. Malformed lines are logged,
// skipped and listed in the summary; a file that is not a regular file or is larger than
// kMaxKeyFileSize is refused and imports nothing. fileKeys, when given, receives the keys of the
// file alone.
KeyImportSummary importKeyFile(KeyStore& store, const QString& path, KeyStore* fileKeys = nullptr);
