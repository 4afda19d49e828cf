#include "app/TaveloApplicationSettings.h"

#include <QJsonObject>
#include <QJsonValue>

namespace {
// Compares and stores under the lock; tells the caller whether to emit (after unlocking).
template <typename T>
bool storeChanged(std::mutex& mutex, T& field, const T& value)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (field == value)
        return false;
    field = value;
    return true;
}

template <typename T>
T readLocked(std::mutex& mutex, const T& field)
{
    std::lock_guard<std::mutex> lock(mutex);
    return field;
}

int intOrZero(const QJsonValue& value)
{
    return value.isDouble() ? value.toInt(0) : 0;
}
}

TaveloApplicationSettings::TaveloApplicationSettings(QObject* parent)
    : QObject(parent)
{
    connect(this, &TaveloApplicationSettings::languageChanged, this, &TaveloApplicationSettings::settingsChanged);
    connect(this, &TaveloApplicationSettings::themeChanged, this, &TaveloApplicationSettings::settingsChanged);
}

QString TaveloApplicationSettings::language() const { return readLocked(m_languageMutex, m_language); }
int TaveloApplicationSettings::theme() const { return readLocked(m_themeMutex, m_theme); }
QString TaveloApplicationSettings::lastProject() const { return readLocked(m_lastProjectMutex, m_lastProject); }
int TaveloApplicationSettings::interByteTimeout() const { return readLocked(m_interByteTimeoutMutex, m_interByteTimeout); }
int TaveloApplicationSettings::readTimeout() const { return readLocked(m_readTimeoutMutex, m_readTimeout); }
int TaveloApplicationSettings::readTimeoutMultiplier() const { return readLocked(m_readTimeoutMultiplierMutex, m_readTimeoutMultiplier); }
int TaveloApplicationSettings::writeTimeout() const { return readLocked(m_writeTimeoutMutex, m_writeTimeout); }
int TaveloApplicationSettings::writeTimeoutMultiplier() const { return readLocked(m_writeTimeoutMultiplierMutex, m_writeTimeoutMultiplier); }

void TaveloApplicationSettings::setLanguage(const QString& value)
{
    if (storeChanged(m_languageMutex, m_language, value))
        emit languageChanged();
}

void TaveloApplicationSettings::setTheme(int value)
{
    if (storeChanged(m_themeMutex, m_theme, value))
        emit themeChanged();
}

void TaveloApplicationSettings::setLastProject(const QString& value)
{
    if (storeChanged(m_lastProjectMutex, m_lastProject, value))
        emit lastProjectChanged();
}

void TaveloApplicationSettings::setInterByteTimeout(int value)
{
    if (storeChanged(m_interByteTimeoutMutex, m_interByteTimeout, value))
        emit interByteTimeoutChanged();
}

void TaveloApplicationSettings::setReadTimeout(int value)
{
    if (storeChanged(m_readTimeoutMutex, m_readTimeout, value))
        emit readTimeoutChanged();
}

void TaveloApplicationSettings::setReadTimeoutMultiplier(int value)
{
    if (storeChanged(m_readTimeoutMultiplierMutex, m_readTimeoutMultiplier, value))
        emit readTimeoutMultiplierChanged();
}

void TaveloApplicationSettings::setWriteTimeout(int value)
{
    if (storeChanged(m_writeTimeoutMutex, m_writeTimeout, value))
        emit writeTimeoutChanged();
}

void TaveloApplicationSettings::setWriteTimeoutMultiplier(int value)
{
    if (storeChanged(m_writeTimeoutMultiplierMutex, m_writeTimeoutMultiplier, value))
        emit writeTimeoutMultiplierChanged();
}

void TaveloApplicationSettings::serialize(QJsonObject& out)
{
    out.insert(QStringLiteral("language"), language());
    out.insert(QStringLiteral("theme"), theme());
    out.insert(QStringLiteral("lastProject"), lastProject());
    out.insert(QStringLiteral("interByteTimeout"), interByteTimeout());
    out.insert(QStringLiteral("readTimeout"), readTimeout());
    out.insert(QStringLiteral("readTimeoutMultiplier"), readTimeoutMultiplier());
    out.insert(QStringLiteral("writeTimeout"), writeTimeout());
    out.insert(QStringLiteral("writeTimeoutMultiplier"), writeTimeoutMultiplier());
}

void TaveloApplicationSettings::deserialize(const QJsonObject& in)
{
    // Missing or mistyped members read as empty or 0, not as the defaults.
    setLanguage(in.value(QStringLiteral("language")).toString());
    setTheme(intOrZero(in.value(QStringLiteral("theme"))));
    setLastProject(in.value(QStringLiteral("lastProject")).toString());
    setInterByteTimeout(intOrZero(in.value(QStringLiteral("interByteTimeout"))));
    setReadTimeout(intOrZero(in.value(QStringLiteral("readTimeout"))));
    setReadTimeoutMultiplier(intOrZero(in.value(QStringLiteral("readTimeoutMultiplier"))));
    setWriteTimeout(intOrZero(in.value(QStringLiteral("writeTimeout"))));
    setWriteTimeoutMultiplier(intOrZero(in.value(QStringLiteral("writeTimeoutMultiplier"))));
}
