#pragma once

#include "app/FileFailure.h"
#include "app/InputFile.h"

#include <QString>
#include <QStringList>

#include <functional>

// Reads a UTF-8 text file line by line. "#" starts a comment; blank lines are skipped. A line
// holding "," is split at every ","; otherwise one holding ";" at every ";"; otherwise it is a
// single token. Tokens are handed over untrimmed. A file that is not a regular file or holds
// more than `maxBytes` is logged and not read at all.
void readDelimitedFile(const QString& path, std::function<void(QStringList)> onLine,
                       qint64 maxBytes = kInputFileSizeLimit);

// The same, with each line's number in the file (from 1, blank and comment lines counted).
// Says why when the file could not be read.
FileFailure readDelimitedLines(const QString& path, std::function<void(int, QStringList)> onLine,
                               qint64 maxBytes = kInputFileSizeLimit);
