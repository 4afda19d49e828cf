#pragma once

#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <mutex>

class QStringListModel;
class SerialEntry;
class SetupData;
class StringListModel;
class TaveloApplicationSettings;
class UserPreferences;

// The one object through which the user interface reaches the application. Process-wide
// singleton, created on first use and kept until the process ends.
class BackendService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(SetupData* setup READ setup WRITE setSetup NOTIFY setupChanged)
    Q_PROPERTY(TaveloApplicationSettings* applicationSettings READ applicationSettings WRITE setApplicationSettings NOTIFY applicationSettingsChanged)
    Q_PROPERTY(UserPreferences* preferences READ preferences CONSTANT)

public:
    static BackendService* instance();

    SetupData* setup() const;
    void setSetup(SetupData* setup);
    TaveloApplicationSettings* applicationSettings() const;
    void setApplicationSettings(TaveloApplicationSettings* settings);

    StringListModel* logModel() const { return m_logModel; }
    // The log lines meant for users: everything but debug lines.
    StringListModel* userLogModel() const { return m_userLogModel; }
    UserPreferences* preferences() const { return m_preferences; }

    // Called by the entry point; not for QML.
    void loadSettings();
    // Called by the entry point before the window exists: reads the project of the last run.
    // A file that cannot be read leaves a new project, and takeStartupFailure() says why.
    void reopenLastProject();

    // Ports are listed through this; replaceable so the list can be fed without hardware.
    struct PortInfo
    {
        QString device;
        QString description;
        QString hardwareId;
    };
    using PortLister = std::function<QList<PortInfo>()>;
    void setPortLister(PortLister lister);

    static QString settingsFolder();

signals:
    void setupChanged();
    void applicationSettingsChanged();
    void newLogEntry(QString string);
    void toast(QString text);
    void dialog(QString headline, QString body);
    // openFile could not show `path`; `problem` is the key of the reason's text (FileFailure.h:
    // Missing, or NoOpener when no program could open it).
    void openFileFailed(QString path, QString problem);

public slots:
    QStringListModel* getLog();
    QVariant getSerialList();
    void saveSettings();
    void rescan();
    void clicked(const QModelIndex& index);
    // Hands a log line to the log model; any thread.
    void logHelper(QString string);
    QString getSettingsFilePath();
    QString getPreferencesFilePath();
    void savePreferences();
    bool fileExists(const QString& path);
    void copyToClipboard(const QString& text);
    QString getLogLocation();
    QString getExecutableLocation();
    void openFile(QString path);
    // Opens the folder that holds `path` in the file manager.
    void showInFolder(QString path);
    // Whether a program to open files and folders is installed.
    bool canOpenFiles();
    // Why the project of the last run could not be reopened (SetupData::lastFailure), once;
    // an empty map when it was or there was none.
    QVariantMap takeStartupFailure();
    QString loadFile(QString path);
    QString getVersion();
    QString getName();
    QString getFullName();

private:
    BackendService();
    // A project saved or opened somewhere becomes the first of the recent projects.
    void followSaveLocation(SetupData* setup);
    ~BackendService() override;

    mutable std::mutex m_setupMutex;
    SetupData* m_setup = nullptr;
    mutable std::mutex m_settingsMutex;
    TaveloApplicationSettings* m_applicationSettings = nullptr;
    bool m_loadingSettings = false;
    // The settings file did not load cleanly: keep it beside before it is first rewritten.
    bool m_keepSettingsFileBeforeSave = false;
    QList<SerialEntry*> m_serialEntries;
    QStringListModel* m_plainLog = nullptr;
    StringListModel* m_logModel = nullptr;
    StringListModel* m_userLogModel = nullptr;
    UserPreferences* m_preferences = nullptr;
    PortLister m_portLister;
    QVariantMap m_startupFailure;
};
