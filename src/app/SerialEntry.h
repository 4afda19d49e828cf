/*
 * Declares a QObject whose three texts can be bound from QML and read or written from several
 * threads. Each text has its own mutex, so reading all three in a row gives no common snapshot:
 * another thread may change one in between.
 */
#pragma once

#include <QObject>
#include <QString>

#include <mutex>

// One serial port for the port selection page.
class SerialEntry : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString device READ device WRITE setDevice NOTIFY deviceChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(QString hardwareId READ hardwareId WRITE setHardwareId NOTIFY hardwareIdChanged)

public:
    explicit SerialEntry(QObject* parent = nullptr);
    SerialEntry(const QString& device, const QString& description, const QString& hardwareId,
                QObject* parent = nullptr);
    ~SerialEntry() override;

    QString device() const;
    QString description() const;
    QString hardwareId() const;
    void setDevice(const QString& value);
    void setDescription(const QString& value);
    void setHardwareId(const QString& value);

signals:
    // Carries no value; a receiver calls the getter and may already see a later text.
    void deviceChanged();
    void descriptionChanged();
    void hardwareIdChanged();

private:
    // Mutable because the const getters have to lock it.
    mutable std::mutex m_deviceMutex;
    QString m_device;
    mutable std::mutex m_descriptionMutex;
    QString m_description;
    mutable std::mutex m_hardwareIdMutex;
    QString m_hardwareId;
};
