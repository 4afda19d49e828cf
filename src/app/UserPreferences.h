#pragma once

#include "app/JsonSerializable.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>

// What the program remembers of the user's desk beside the settings: the baud rate a new
// channel starts with, the projects opened last and where the window stood. Stored as
// "preferences.json" beside "settings.json"; GUI thread only.
class UserPreferences : public QObject, public JsonSerializable
{
    Q_OBJECT
    Q_PROPERTY(int defaultBaud READ defaultBaud WRITE setDefaultBaud NOTIFY defaultBaudChanged)
    Q_PROPERTY(QStringList recentProjects READ recentProjects NOTIFY recentProjectsChanged)
    Q_PROPERTY(QVariantMap windowGeometry READ windowGeometry WRITE setWindowGeometry NOTIFY windowGeometryChanged)

public:
    static constexpr int kRecentLimit = 5;
    static constexpr int kFallbackBaud = 2400;

    explicit UserPreferences(QObject* parent = nullptr);

    int defaultBaud() const { return m_defaultBaud; }
    // One of the rates the serial page offers; anything else is refused with a warning.
    Q_INVOKABLE bool setDefaultBaud(int baud);
    Q_INVOKABLE static QVariantList baudRates();

    QStringList recentProjects() const { return m_recentProjects; }
    // Puts `path` first; the oldest beyond five drops out.
    Q_INVOKABLE void addRecentProject(const QString& path);

    // x, y, width, height of the window and split (the tree's share of the configuration page).
    QVariantMap windowGeometry() const { return m_windowGeometry; }
    void setWindowGeometry(const QVariantMap& geometry);

    void serialize(QJsonObject& out) override;
    void deserialize(const QJsonObject& in) override;

signals:
    void defaultBaudChanged();
    void recentProjectsChanged();
    void windowGeometryChanged();
    // Any of the above: the file is written again.
    void changed();

private:
    int m_defaultBaud = kFallbackBaud;
    QStringList m_recentProjects;
    QVariantMap m_windowGeometry;
};
