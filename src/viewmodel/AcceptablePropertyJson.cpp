// The file form of the editable properties: "dirty", "value" and "backup", read back as stored.
#include "viewmodel/AcceptableProperties.h"

#include <QJsonObject>
#include <QJsonValue>

namespace {
const QString kDirty = QStringLiteral("dirty");
const QString kValue = QStringLiteral("value");
const QString kBackup = QStringLiteral("backup");

// Needs only dirty(), value() and backup(), so one body serves the three classes; insert replaces
// an entry already stored under the same key.
template <typename P>
void write(const P& property, QJsonObject& out)
{
    out.insert(kDirty, property.dirty());
    out.insert(kValue, property.value());
    out.insert(kBackup, property.backup());
}
}

void AcceptableIntProperty::serialize(QJsonObject& out)
{
    write(*this, out);
}

void AcceptableIntProperty::deserialize(const QJsonObject& in)
{
    // A field that is absent or of another type reads as 0 or false, so an empty object gives
    // value 0, backup 0 and not dirty.
    restore(in.value(kValue).toInt(), in.value(kDirty).toBool(), in.value(kBackup).toInt());
}

void AcceptableBoolProperty::serialize(QJsonObject& out)
{
    write(*this, out);
}

void AcceptableBoolProperty::deserialize(const QJsonObject& in)
{
    restore(in.value(kValue).toBool(), in.value(kDirty).toBool(), in.value(kBackup).toBool());
}

void AcceptableStringProperty::serialize(QJsonObject& out)
{
    write(*this, out);
}

void AcceptableStringProperty::deserialize(const QJsonObject& in)
{
    // Absent text reads as an empty string.
    restore(in.value(kValue).toString(), in.value(kDirty).toBool(), in.value(kBackup).toString());
}
