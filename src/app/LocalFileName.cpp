/*
 * Tests for a slash, one ASCII letter and a colon; a match loses its first character.
 */
#include "app/LocalFileName.h"

#include <QRegularExpression>

QString localFileName(const QString& filename)
{
    static const QRegularExpression drivePath(QStringLiteral("^/[A-Za-z]:"));
    if (drivePath.match(filename).hasMatch())
        return filename.mid(1);
    return filename;
}
