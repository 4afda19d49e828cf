#include "address/DelimitedFile.h"

#include <QDebug>
#include <QFile>
#include <QTextStream>

void readDelimitedFile(const QString& path, std::function<void(QStringList)> onLine)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug() << "error reading" << path << file.errorString();
        return;
    }
    QTextStream stream(&file);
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
