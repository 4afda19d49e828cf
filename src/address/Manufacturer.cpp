/*
 * Converts manufacturer ids to letters and back through the link library, which does the packing.
 */
#include "address/Manufacturer.h"

#include "mbuslink/mbus.h"

#include <QDebug>
#include <QRegularExpression>

QString manufacturerToString(uint16_t id)
{
    // The link library hands back a per-thread buffer: copy it at once.
    const char* letters = mbus_decode_manufacturer(static_cast<unsigned char>(id & 0xFF),
                                                   static_cast<unsigned char>(id >> 8));
    return letters ? QString::fromUtf8(letters) : QString();
}

int manufacturerFromString(const QString& code)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z]{3}$"));
    if (!pattern.match(code).hasMatch()) {
        qDebug() << "invalid manufacturer code" << code;
        // 0 cannot be mistaken for a real code, since letters count from 1.
        return 0;
    }
    // Upper case first, so "abc" and "ABC" give the same id.
    const QByteArray upper = code.toUpper().toLatin1();
    return static_cast<int>(mbus_manufacturer_id(upper.constData()));
}
