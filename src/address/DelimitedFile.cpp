#include "address/DelimitedFile.h"

#include "app/InputFile.h"

#include <QDebug>
#include <QTextStream>

void readDelimitedFile(const QString& path, std::function<void(QStringList)> onLine, qint64 maxBytes)
{
    // Only a regular file of sensible size: a FIFO or a device would hang or fill the memory.
    const InputFile file = readInputFile(path, maxBytes);
    if (!file.ok) {
        qDebug() << "error reading" << path << file.error;
        return;
    }
    QTextStream stream(file.content);
    stream.setCodec("UTF-8");
    QString line;
    while (stream.readLineInto(&line)) {
        const int comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        QStringList tokens;
        if (line.contains(QLatin1Char(',')))
            tokens = line.split(QLatin1Char(','), Qt::KeepEmptyParts);
        else if (line.contains(QLatin1Char(';')))
            tokens = line.split(QLatin1Char(';'), Qt::KeepEmptyParts);
        else
            tokens << line;
        if (onLine)
            onLine(tokens);
    }
}
