#include "app/UserPreferences.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>

UserPreferences::UserPreferences(QObject* parent)
    : QObject(parent)
{
    connect(this, &UserPreferences::defaultBaudChanged, this, &UserPreferences::changed);
    connect(this, &UserPreferences::recentProjectsChanged, this, &UserPreferences::changed);
    connect(this, &UserPreferences::windowGeometryChanged, this, &UserPreferences::changed);
}

QVariantList UserPreferences::baudRates()
{
    return {300, 2400, 9600};
}

bool UserPreferences::setDefaultBaud(int baud)
{
    if (!baudRates().contains(baud)) {
        qWarning() << "preferences: baud rate" << baud << "refused; one of 300, 2400, 9600";
        return false;
    }
    if (baud == m_defaultBaud)
        return true;
    m_defaultBaud = baud;
    emit defaultBaudChanged();
    return true;
}

void UserPreferences::addRecentProject(const QString& path)
{
    if (path.isEmpty())
        return;
    QStringList recent = m_recentProjects;
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > kRecentLimit)
        recent.removeLast();
    if (recent == m_recentProjects)
        return;
    m_recentProjects = recent;
    emit recentProjectsChanged();
}

void UserPreferences::setWindowGeometry(const QVariantMap& geometry)
{
    if (geometry == m_windowGeometry)
        return;
    m_windowGeometry = geometry;
    emit windowGeometryChanged();
}

void UserPreferences::serialize(QJsonObject& out)
{
    out.insert(QStringLiteral("defaultBaud"), m_defaultBaud);
    out.insert(QStringLiteral("recentProjects"), QJsonArray::fromStringList(m_recentProjects));
    out.insert(QStringLiteral("window"), QJsonObject::fromVariantMap(m_windowGeometry));
}

void UserPreferences::deserialize(const QJsonObject& in)
{
    // A member that is missing or unusable keeps its default, with a warning: this file only
    // remembers conveniences.
    const QJsonValue baud = in.value(QStringLiteral("defaultBaud"));
    if (!baud.isUndefined() && !setDefaultBaud(baud.toInt(-1)))
        qWarning() << "preferences: defaultBaud kept at" << m_defaultBaud;

    QStringList recent;
    for (const QJsonValue& entry : in.value(QStringLiteral("recentProjects")).toArray()) {
        if (entry.isString() && !entry.toString().isEmpty() && !recent.contains(entry.toString()))
            recent.append(entry.toString());
        else
            qWarning() << "preferences: recent project entry skipped:" << entry;
    }
    recent = recent.mid(0, kRecentLimit);
    if (recent != m_recentProjects) {
        m_recentProjects = recent;
        emit recentProjectsChanged();
    }

    QVariantMap geometry;
    const QJsonObject window = in.value(QStringLiteral("window")).toObject();
    for (auto it = window.begin(); it != window.end(); ++it) {
        if (it.value().isDouble())
            geometry.insert(it.key(), it.value().toDouble());
    }
    setWindowGeometry(geometry);
}
