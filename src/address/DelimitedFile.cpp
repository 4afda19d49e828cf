/*
 * Turns a small text file into token lists, handing each line to a callback before reading the
 * next. The whole content is loaded up front under a size limit.
 */
#include "address/DelimitedFile.h"

#include "app/InputFile.h"

#include <QDebug>
#include <QTextStream>

// Drops the line number and the failure result, so a caller cannot tell an unreadable file from an
// empty one.
void readDelimitedFile(const QString& path, std::function<void(QStringList)> onLine, qint64 maxBytes)
{
    readDelimitedLines(path, [&onLine](int, const QStringList& tokens) {
        if (onLine)
            onLine(tokens);
    }, maxBytes);
}

FileFailure readDelimitedLines(const QString& path, std::function<void(int, QStringList)> onLine, qint64 maxBytes)
{
    // Only a regular file of sensible size: a FIFO or a device would hang or fill the memory.
    const InputFile file = readInputFile(path, maxBytes);
    if (!file.ok) {
        qDebug() << "error reading" << path << file.error;
        return {path, file.problem, file.error};
    }
    QTextStream stream(file.content);
    stream.setCodec("UTF-8");
    QString line;
    int number = 0;
    while (stream.readLineInto(&line)) {
        ++number;
        // The comment is cut before splitting, so "a,b # c,d" gives only "a" and "b".
        const int comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // Empty fields are kept to hold positions: "a,,b" gives three tokens.
        QStringList tokens;
        if (line.contains(QLatin1Char(',')))
            tokens = line.split(QLatin1Char(','), Qt::KeepEmptyParts);
        else if (line.contains(QLatin1Char(';')))
            tokens = line.split(QLatin1Char(';'), Qt::KeepEmptyParts);
        else
            tokens << line;
        if (onLine)
            onLine(number, tokens);
    }
    return {};
}
