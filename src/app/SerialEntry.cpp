/*
 * Implements the port's three texts as observable properties. Reads copy a text under its mutex;
 * writes go through storeIfChanged, whose result decides whether the change signal is emitted.
 */
#include "app/SerialEntry.h"

#include "app/LockedField.h"

#include <QDebug>

SerialEntry::SerialEntry(QObject* parent)
    : QObject(parent)
{
}

// Sets the fields directly, so no change signal is emitted for the initial values; no lock is
// needed while no other thread can know the object.
SerialEntry::SerialEntry(const QString& device, const QString& description, const QString& hardwareId,
                         QObject* parent)
    : QObject(parent)
    , m_device(device)
    , m_description(description)
    , m_hardwareId(hardwareId)
{
}

SerialEntry::~SerialEntry()
{
    qDebug() << "destorying SerialEntry";
}

QString SerialEntry::device() const { return readLocked(m_deviceMutex, m_device); }
QString SerialEntry::description() const { return readLocked(m_descriptionMutex, m_description); }
QString SerialEntry::hardwareId() const { return readLocked(m_hardwareIdMutex, m_hardwareId); }

// Storing an equal text emits nothing, which also ends binding loops. The mutex is free again when
// the signal goes out, so a directly connected slot may call device().
void SerialEntry::setDevice(const QString& value)
{
    if (storeIfChanged(m_deviceMutex, m_device, value))
        emit deviceChanged();
}

void SerialEntry::setDescription(const QString& value)
{
    if (storeIfChanged(m_descriptionMutex, m_description, value))
        emit descriptionChanged();
}

void SerialEntry::setHardwareId(const QString& value)
{
    if (storeIfChanged(m_hardwareIdMutex, m_hardwareId, value))
        emit hardwareIdChanged();
}
