#include "app/TaveloApplicationSettings.h"

#include "app/LockedField.h"

#include <QJsonObject>
#include <QDebug>
#include <QJsonValue>

#include <climits>
#include <cmath>
#include <map>

namespace {
// Reads one member by the file's rules (missing or mistyped: empty or 0) and warns about it.
class MemberReader
{
public:
    explicit MemberReader(const QJsonObject& in) : m_in(in) {}
    bool clean() const { return m_clean; }

    QString text(const char* key)
    {
        const QJsonValue value = m_in.value(QLatin1String(key));
        if (value.isString())
            return value.toString();
        complain(key, value, "a string", "an empty text");
        return QString();
    }

    int number(const char* key)
    {
        const QJsonValue value = m_in.value(QLatin1String(key));
        // Whole numbers in int range only; anything else reads as 0 like a missing member.
        const double d = value.toDouble();
        if (value.isDouble() && d >= double(INT_MIN) && d <= double(INT_MAX) && d == std::floor(d))
            return int(d);
        complain(key, value, "a whole number", "0");
        return 0;
    }

private:
    void complain(const char* key, const QJsonValue& value, const char* expected, const char* readAs)
    {
        m_clean = false;
        if (value.isUndefined())
            qWarning().noquote() << "settings: key" << key << "is missing, read as" << readAs;
        else
            qWarning().noquote() << "settings: key" << key << "is not" << expected << "- read as" << readAs;
    }

    const QJsonObject& m_in;
    bool m_clean = true;
};
}

namespace {
struct TimeoutRange
{
    int min;
    int max;
};

// Read and write timeouts below 300 ms are raised to 300 by the link anyway; an inter-byte
// timeout below 1 switches it off (-1). A minute is far beyond any gateway's answer.
const std::map<QString, TimeoutRange>& timeoutRanges()
{
    static const std::map<QString, TimeoutRange> ranges{
        {QStringLiteral("interByteTimeout"), {-1, 10000}},
        {QStringLiteral("readTimeout"), {300, 60000}},
        {QStringLiteral("readTimeoutMultiplier"), {0, 1000}},
        {QStringLiteral("writeTimeout"), {300, 60000}},
        {QStringLiteral("writeTimeoutMultiplier"), {0, 1000}},
    };
    return ranges;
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
    if (storeIfChanged(m_languageMutex, m_language, value))
        emit languageChanged();
}

void TaveloApplicationSettings::setTheme(int value)
{
    if (storeIfChanged(m_themeMutex, m_theme, value))
        emit themeChanged();
}

void TaveloApplicationSettings::setLastProject(const QString& value)
{
    if (storeIfChanged(m_lastProjectMutex, m_lastProject, value))
        emit lastProjectChanged();
}

void TaveloApplicationSettings::setInterByteTimeout(int value)
{
    if (storeIfChanged(m_interByteTimeoutMutex, m_interByteTimeout, value))
        emit interByteTimeoutChanged();
}

void TaveloApplicationSettings::setReadTimeout(int value)
{
    if (storeIfChanged(m_readTimeoutMutex, m_readTimeout, value))
        emit readTimeoutChanged();
}

void TaveloApplicationSettings::setReadTimeoutMultiplier(int value)
{
    if (storeIfChanged(m_readTimeoutMultiplierMutex, m_readTimeoutMultiplier, value))
        emit readTimeoutMultiplierChanged();
}

void TaveloApplicationSettings::setWriteTimeout(int value)
{
    if (storeIfChanged(m_writeTimeoutMutex, m_writeTimeout, value))
        emit writeTimeoutChanged();
}

void TaveloApplicationSettings::setWriteTimeoutMultiplier(int value)
{
    if (storeIfChanged(m_writeTimeoutMultiplierMutex, m_writeTimeoutMultiplier, value))
        emit writeTimeoutMultiplierChanged();
}

QStringList TaveloApplicationSettings::timeoutNames()
{
    return {QStringLiteral("readTimeout"), QStringLiteral("writeTimeout"), QStringLiteral("interByteTimeout"),
            QStringLiteral("readTimeoutMultiplier"), QStringLiteral("writeTimeoutMultiplier")};
}

QVariantMap TaveloApplicationSettings::timeoutRange(const QString& name)
{
    const auto found = timeoutRanges().find(name);
    if (found == timeoutRanges().end())
        return {};
    return {{QStringLiteral("min"), found->second.min}, {QStringLiteral("max"), found->second.max}};
}

int TaveloApplicationSettings::timeout(const QString& name) const
{
    const QVariant value = property(name.toLatin1().constData());
    return timeoutRanges().count(name) ? value.toInt() : 0;
}

bool TaveloApplicationSettings::setTimeout(const QString& name, int value)
{
    const auto found = timeoutRanges().find(name);
    if (found == timeoutRanges().end()) {
        qWarning().noquote() << "settings: no timeout" << name;
        return false;
    }
    if (value < found->second.min || value > found->second.max) {
        qWarning().noquote() << "settings:" << name << value << "refused, allowed are" << found->second.min << "to"
                             << found->second.max;
        return false;
    }
    setProperty(name.toLatin1().constData(), value);
    return true;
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
    MemberReader read(in);
    setLanguage(read.text("language"));
    setTheme(read.number("theme"));
    setLastProject(read.text("lastProject"));
    setInterByteTimeout(read.number("interByteTimeout"));
    setReadTimeout(read.number("readTimeout"));
    setReadTimeoutMultiplier(read.number("readTimeoutMultiplier"));
    setWriteTimeout(read.number("writeTimeout"));
    setWriteTimeoutMultiplier(read.number("writeTimeoutMultiplier"));
    m_lastReadWasClean.store(read.clean());
}
