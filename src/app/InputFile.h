#pragma once

#include <QByteArray>
#include <QString>

// Reading a file that comes from outside the program (settings, setup files, key files):
// only regular files (never waits on a FIFO or reads a device), at most `maxBytes` of them.

// Far above any real settings, key or setup file (a channel of 10,000 meters is a few MB).
constexpr qint64 kInputFileSizeLimit = 64LL * 1024 * 1024;

struct InputFile
{
    bool ok = false;
    bool missing = false; // there is no file at the path
    QByteArray content;   // the whole file when ok
    QString error;        // why it could not be read (the system's reason where there is one)
    QString problem;      // the same as a key of the user interface's texts (FileFailure.h)
};

// Reads the whole file at `path`. On failure logs a warning naming the path and the reason.
// Paths into the program's resources (":/...") are read as they are.
InputFile readInputFile(const QString& path, qint64 maxBytes = kInputFileSizeLimit);
