#pragma once

#include "app/JsonSerializable.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <mutex>

// User preferences and the five serial timeouts, stored as "settings.json".
// Each property has its own mutex; setters store only a changed value and emit after unlocking.
class TaveloApplicationSettings : public QObject, public JsonSerializable
{
    Q_OBJECT
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(int theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(QString lastProject READ lastProject WRITE setLastProject NOTIFY lastProjectChanged)
    Q_PROPERTY(int interByteTimeout READ interByteTimeout WRITE setInterByteTimeout NOTIFY interByteTimeoutChanged)
    Q_PROPERTY(int readTimeout READ readTimeout WRITE setReadTimeout NOTIFY readTimeoutChanged)
    Q_PROPERTY(int readTimeoutMultiplier READ readTimeoutMultiplier WRITE setReadTimeoutMultiplier NOTIFY readTimeoutMultiplierChanged)
    Q_PROPERTY(int writeTimeout READ writeTimeout WRITE setWriteTimeout NOTIFY writeTimeoutChanged)
    Q_PROPERTY(int writeTimeoutMultiplier READ writeTimeoutMultiplier WRITE setWriteTimeoutMultiplier NOTIFY writeTimeoutMultiplierChanged)

public:
    explicit TaveloApplicationSettings(QObject* parent = nullptr);

    QString language() const;
    int theme() const;
    QString lastProject() const;
    int interByteTimeout() const;
    int readTimeout() const;
    int readTimeoutMultiplier() const;
    int writeTimeout() const;
    int writeTimeoutMultiplier() const;

    void setLanguage(const QString& value);
    void setTheme(int value);
    void setLastProject(const QString& value);
    void setInterByteTimeout(int value);
    void setReadTimeout(int value);
    void setReadTimeoutMultiplier(int value);
    void setWriteTimeout(int value);
    void setWriteTimeoutMultiplier(int value);

    // The five serial timeouts by property name, for the settings dialog. A value outside the
    // timeout's range (timeoutRange: min and max) is refused with a warning naming the range;
    // the link reads the value in use at the next connect.
    Q_INVOKABLE static QStringList timeoutNames();
    Q_INVOKABLE static QVariantMap timeoutRange(const QString& name);
    Q_INVOKABLE int timeout(const QString& name) const;
    Q_INVOKABLE bool setTimeout(const QString& name, int value);

    void serialize(QJsonObject& out) override;
    void deserialize(const QJsonObject& in) override;
    // Whether the last deserialize found all eight keys with their types. Each key that was
    // missing or mistyped is logged as a warning there.
    bool lastReadWasClean() const { return m_lastReadWasClean.load(); }

signals:
    void languageChanged();
    void themeChanged();
    void lastProjectChanged();
    void interByteTimeoutChanged();
    void readTimeoutChanged();
    void readTimeoutMultiplierChanged();
    void writeTimeoutChanged();
    void writeTimeoutMultiplierChanged();
    void settingsChanged();

private:
    std::atomic<bool> m_lastReadWasClean{true};
    mutable std::mutex m_languageMutex;
    QString m_language;
    mutable std::mutex m_themeMutex;
    int m_theme = 0;
    mutable std::mutex m_lastProjectMutex;
    QString m_lastProject;
    mutable std::mutex m_interByteTimeoutMutex;
    int m_interByteTimeout = -1;
    mutable std::mutex m_readTimeoutMutex;
    int m_readTimeout = 700;
    mutable std::mutex m_readTimeoutMultiplierMutex;
    int m_readTimeoutMultiplier = 0;
    mutable std::mutex m_writeTimeoutMutex;
    int m_writeTimeout = 300;
    mutable std::mutex m_writeTimeoutMultiplierMutex;
    int m_writeTimeoutMultiplier = 0;
};
