/*
 * Backs the user interface with one process-wide object that holds the current project, the
 * settings, the preferences and the log models. loadSettings() fills settings and preferences from
 * two JSON files; after that their change signals drive saveSettings() and savePreferences(),
 * which do nothing while the load runs. A settings file that did not load cleanly is set aside by
 * keepBeside() before the first save over it. Log lines arrive through newLogEntry and are sorted
 * into two models by logHelper(). reopenLastProject() needs loadSettings() to have run, as it
 * takes the path from the settings.
 */
#include "app/BackendService.h"

#include "app/FileFailure.h"
#include "app/InputFile.h"
#include "app/JsonFile.h"
#include "app/SerialEntry.h"
#include "app/StringListModel.h"
#include "app/TaveloApplicationSettings.h"
#include "app/UserPreferences.h"
#include "mbus/Mbus.h"
#include "project/SetupData.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QClipboard>
#include <QProcess>
#include <QQmlEngine>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QStringListModel>
#include <QTextStream>

#include <serial.h>

#include <exception>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
const int kLogModelRowLimit = 50;
const int kOpenerFileMissing = 2;
const int kBindingRole = 257;

// Keeps what is at `path` under the first free name "<path>.bad", "<path>.bad.2", ... A
// regular file also stays at `path` until the save replaces it; anything else (a symbolic link,
// a FIFO, a device) leaves `path`, so that the save creates a plain file there instead of
// writing through it. Returns false when it could not be kept.
bool keepBeside(const QString& path)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // lstat looks at the entry itself and not at what a link points to, so a dangling link still
    // counts as something to keep.
    if (::lstat(name.constData(), &info) != 0)
        return errno == ENOENT; // nothing the user had
    const bool regular = S_ISREG(info.st_mode);
    // For settings.json the names tried are settings.json.bad, settings.json.bad.2 and so on up to
    // settings.json.bad.100; a name in use by anything, even a dangling link, is passed over.
    for (int n = 1; n <= 100; ++n) {
        const QString copy = path + QStringLiteral(".bad") + (n == 1 ? QString() : QStringLiteral(".%1").arg(n));
        const QByteArray copyName = QFile::encodeName(copy);
        struct stat existing {};
        if (::lstat(copyName.constData(), &existing) == 0)
            continue;
        // A second name for the same file, whatever its kind and size.
        bool kept = ::link(name.constData(), copyName.constData()) == 0;
        // The name was taken between the check above and the link call, so the next number is
        // tried.
        if (!kept && errno == EEXIST)
            continue;
        // Some file systems have no hard links. Only a regular file is copied instead: reading a
        // FIFO could block, and copying through a symbolic link would keep the target and not the
        // link.
        if (!kept && regular)
            kept = QFile::copy(path, copy);
        if (!kept) {
            qWarning() << "could not keep the previous settings file as" << copy;
            return false;
        }
        // The entry now has its second name, so removing the first loses nothing. When that fails
        // the save must not go ahead, since it could write through the link or device still at the
        // path.
        if (!regular && ::unlink(name.constData()) != 0) {
            qWarning() << "could not move the previous settings file aside:" << qt_error_string(errno);
            return false;
        }
        qWarning() << "kept the previous settings file as" << copy;
        return true;
    }
    qWarning() << "could not keep the previous settings file: too many kept copies beside" << path;
    return false;
#else
    if (!QFileInfo::exists(path))
        return true;
    for (int n = 1; n <= 100; ++n) {
        const QString copy = path + QStringLiteral(".bad") + (n == 1 ? QString() : QStringLiteral(".%1").arg(n));
        if (QFileInfo::exists(copy))
            continue;
        if (!QFileInfo(path).isFile() || !QFile::copy(path, copy)) {
            qWarning() << "could not keep the previous settings file as" << copy;
            return false;
        }
        qWarning() << "kept the previous settings file as" << copy;
        return true;
    }
    return false;
#endif
}

QList<BackendService::PortInfo> listSerialPorts()
{
    QList<BackendService::PortInfo> ports;
    try {
        for (const serial::PortInfo& port : serial::list_ports()) {
            ports.append({QString::fromStdString(port.port), QString::fromStdString(port.description),
                          QString::fromStdString(port.hardware_id)});
        }
    } catch (const std::exception& e) {
        qWarning() << "listing serial ports failed:" << e.what();
    }
    return ports;
}
}

BackendService* BackendService::instance()
{
    // Never deleted: the message handler may still reach it while statics are torn down.
    static BackendService* const backend = new BackendService();
    return backend;
}

BackendService::BackendService()
    : m_plainLog(new QStringListModel(this))
    , m_logModel(new StringListModel(this))
    , m_userLogModel(new StringListModel(this))
    , m_preferences(new UserPreferences(this))
    , m_portLister(listSerialPorts)
{
    for (StringListModel* model : {m_logModel, m_userLogModel}) {
        model->setRowLimit(kLogModelRowLimit);
        QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    }
    QQmlEngine::setObjectOwnership(m_preferences, QQmlEngine::CppOwnership);
    // The backend has no parent, and the QML engine may take over and delete such an object once a
    // method hands it to a script, unless C++ ownership is set.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);

    m_applicationSettings = new TaveloApplicationSettings();
    m_setup = new SetupData();
    m_loadingSettings = false;

    // Direct: the model queues lines from any thread itself, with one posted call per burst.
    connect(this, &BackendService::newLogEntry, this, &BackendService::logHelper, Qt::DirectConnection);
    connect(m_applicationSettings, &TaveloApplicationSettings::settingsChanged, this, &BackendService::saveSettings);
    connect(m_preferences, &UserPreferences::changed, this, &BackendService::savePreferences);
    followSaveLocation(m_setup);
    // Engines read the serial timeouts of whatever settings object is current when they connect.
    Mbus::setSettingsProvider([this] { return applicationSettings(); });
}

BackendService::~BackendService()
{
    qDeleteAll(m_serialEntries);
    delete m_setup;
    delete m_applicationSettings;
}

SetupData* BackendService::setup() const
{
    std::lock_guard<std::mutex> lock(m_setupMutex);
    return m_setup;
}

// Swaps the project under the lock but connects and emits after releasing it: a slot that calls
// setup() would otherwise lock the same non-recursive mutex again and hang. Setting the current
// project again does nothing and emits nothing.
void BackendService::setSetup(SetupData* setup)
{
    {
        std::lock_guard<std::mutex> lock(m_setupMutex);
        if (m_setup == setup)
            return;
        // Otherwise a later save of the old project would still enter the recent projects.
        if (m_setup)
            disconnect(m_setup, nullptr, this, nullptr);
        m_setup = setup;
    }
    followSaveLocation(setup);
    emit setupChanged();
}

void BackendService::followSaveLocation(SetupData* setup)
{
    if (!setup)
        return;
    connect(setup, &SetupData::saveLocationChanged, this, [this, setup]() {
        m_preferences->addRecentProject(setup->saveLocation());
    });
}

TaveloApplicationSettings* BackendService::applicationSettings() const
{
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    return m_applicationSettings;
}

void BackendService::setApplicationSettings(TaveloApplicationSettings* settings)
{
    {
        std::lock_guard<std::mutex> lock(m_settingsMutex);
        if (m_applicationSettings == settings)
            return;
        m_applicationSettings = settings;
    }
    emit applicationSettingsChanged();
}

void BackendService::setPortLister(PortLister lister)
{
    m_portLister = lister ? std::move(lister) : PortLister(listSerialPorts);
}

QString BackendService::settingsFolder()
{
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/tavelo");
    // A fresh account may have no Documents folder yet: create the whole path.
    if (!QDir(folder).exists())
        QDir().mkpath(folder);
    return folder;
}

void BackendService::loadSettings()
{
    // Reading can make the settings and preferences emit their change signals; with the flag set
    // the save slots return at once instead of writing half-read values over the files.
    m_loadingSettings = true;
    const QString path = getSettingsFilePath();
    qDebug() << "loading settings from" << path;
    TaveloApplicationSettings* settings = applicationSettings();
    bool clean = true;
    JsonFileState state = JsonFileState::Missing;
    readJsonFile(path, [settings, &clean](const QJsonObject& object) {
        if (settings)
            settings->deserialize(object);
        if (settings) {
            clean = settings->lastReadWasClean();
            qDebug() << "settings loaded";
            qDebug() << "language: " << settings->language();
            qDebug() << "theme:" << settings->theme();
            qDebug() << "lastProject:" << settings->lastProject();
        }
    }, &state);
    // Preferences are only conveniences: none yet is no problem worth a warning.
    if (QFileInfo::exists(getPreferencesFilePath()))
        readJsonFile(getPreferencesFilePath(), [this](const QJsonObject& object) { m_preferences->deserialize(object); });
    // The next save writes all eight keys over whatever the user had there.
    m_keepSettingsFileBeforeSave = state != JsonFileState::Missing && (state != JsonFileState::Object || !clean);
    // A missing file, or one read cleanly, leaves the flag false. A file that gave no JSON object,
    // or one for which lastReadWasClean() is false, sets it.
    if (m_keepSettingsFileBeforeSave)
        qWarning() << "the settings file did not load cleanly; it is kept beside before it is saved over:" << path;
    m_loadingSettings = false;
}

QStringListModel* BackendService::getLog()
{
    return m_plainLog;
}

// Deletes the entries of the previous call first, so a returned list is good only until the next
// call.
QVariant BackendService::getSerialList()
{
    qDebug() << "getSerialList()";
    qDeleteAll(m_serialEntries);
    m_serialEntries.clear();

    const QList<PortInfo> ports = m_portLister ? m_portLister() : QList<PortInfo>();
    QList<QObject*> entries;
    for (const PortInfo& port : ports) {
        // The serial library reports "n/a" when it finds no hardware id; such ports are left out.
        if (port.hardwareId == QLatin1String("n/a"))
            continue;
        qDebug().noquote() << QString::asprintf("(%s, %s, %s)", qUtf8Printable(port.device),
                                                qUtf8Printable(port.description),
                                                qUtf8Printable(port.hardwareId));
        auto* entry = new SerialEntry(port.device, port.description, port.hardwareId);
        // The next call deletes this parentless entry through m_serialEntries, so the QML engine
        // must not collect it as well.
        QQmlEngine::setObjectOwnership(entry, QQmlEngine::CppOwnership);
        m_serialEntries.append(entry);
        entries.append(entry);
    }
    return QVariant::fromValue(entries);
}

void BackendService::saveSettings()
{
    if (m_loadingSettings) {
        qDebug() << "ingoring settingsChanged signals, since we are loading them right now";
        return;
    }
    const QString path = getSettingsFilePath();
    qDebug() << "saving settings to" << path;
    // If the old file cannot be kept, the save is dropped and the flag stays set, so the next save
    // tries again. After one success the flag is cleared, and later saves overwrite the file
    // without making more copies.
    if (m_keepSettingsFileBeforeSave) {
        if (!keepBeside(path)) {
            qWarning() << "settings not saved, so that the previous file is not lost:" << path;
            return;
        }
        m_keepSettingsFileBeforeSave = false;
    }
    TaveloApplicationSettings* settings = applicationSettings();
    writeJsonFile(path, [settings](QJsonObject& object) {
        if (settings)
            settings->serialize(object);
    });
}

void BackendService::rescan()
{
    qDebug() << "triggering rescan!";
}

void BackendService::clicked(const QModelIndex& index)
{
    // itemFromIndex checks that the index belongs to a standard item model.
    const auto* model = qobject_cast<const QStandardItemModel*>(index.model());
    QStandardItem* item = model ? model->itemFromIndex(index) : nullptr;
    if (!item)
        return;
    qDebug() << item->data(Qt::DisplayRole);
    qDebug() << item->data(kBindingRole);
}

// Runs in the thread that emits newLogEntry, since the connection is direct. A line such as "[DBG]
// opened" goes to the full model only; one without that prefix goes to both.
void BackendService::logHelper(QString string)
{
    m_logModel->queueLine(string);
    if (!string.startsWith(QLatin1String("[DBG]")))
        m_userLogModel->queueLine(string);
}

QString BackendService::getSettingsFilePath()
{
    return settingsFolder() + QStringLiteral("/settings.json");
}

QString BackendService::getPreferencesFilePath()
{
    return settingsFolder() + QStringLiteral("/preferences.json");
}

void BackendService::savePreferences()
{
    // loadSettings() reads the preferences under the same flag, so it also stops them from being
    // written back while they are read.
    if (m_loadingSettings)
        return;
    const QString path = getPreferencesFilePath();
    qDebug() << "saving preferences to" << path;
    writeJsonFile(path, [this](QJsonObject& object) { m_preferences->serialize(object); });
}

bool BackendService::fileExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

void BackendService::copyToClipboard(const QString& text)
{
    // The clipboard needs a QGuiApplication; with a plain QCoreApplication, or none yet, the cast
    // gives null.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        app->clipboard()->setText(text);
    else
        qWarning() << "no clipboard without a window system";
}

QString BackendService::getLogLocation()
{
    return settingsFolder() + QStringLiteral("/log.txt");
}

QString BackendService::getExecutableLocation()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // applicationDirPath() needs an application object. Before there is one, the link to the
    // running program is resolved and its last part cut off: /opt/tool/app gives /opt/tool.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

// Starts xdg-open and returns at once; the handlers below report the outcome later. openFileFailed
// carries the path as given, without the added "./" or changed separators.
void BackendService::openFile(QString path)
{
    QString nativePath = QDir::toNativeSeparators(path);
    qDebug() << "opening" << nativePath;
    // A path starting with "-" would be taken for an option by the opener.
    if (nativePath.startsWith(QLatin1Char('-')))
        nativePath.prepend(QStringLiteral("./"));
    // The opener may keep the viewer in the foreground until it is closed, so it is never
    // waited for here: the outcome is reported when it arrives. The backend outlives every
    // opener it starts, so an opener still running at exit is left running.
    auto* process = new QProcess(this);
    connect(process, &QProcess::errorOccurred, this, [this, process, path](QProcess::ProcessError error) {
        // A process that never started sends no finished signal, so it is reported and disposed of
        // here. A crash is followed by finished and is left to the handler below, or it would be
        // reported twice.
        if (error == QProcess::FailedToStart) {
            qWarning() << "could not start xdg-open:" << process->errorString();
            emit openFileFailed(path, QLatin1String(FileProblem::NoOpener));
            process->deleteLater();
        }
    });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process, path, nativePath](int exitCode, QProcess::ExitStatus status) {
                // After a crash the exit code means nothing, so the status is checked as well:
                // only a normal exit with code 0 counts as opened.
                if (status != QProcess::NormalExit || exitCode != 0) {
                    qWarning() << "xdg-open failed for" << nativePath << "with exit code" << exitCode;
                    // xdg-open's code 2: the file does not exist; the others: nothing could open it.
                    emit openFileFailed(path, status == QProcess::NormalExit && exitCode == kOpenerFileMissing
                                                  ? QLatin1String(FileProblem::Missing)
                                                  : QLatin1String(FileProblem::NoOpener));
                } else {
                    qDebug() << "opened" << nativePath;
                }
                // This runs inside a signal of the process, so the object must outlive the handler
                // and is deleted later from the event loop.
                process->deleteLater();
            });
    // Program and one argument, never through a shell.
    process->start(QStringLiteral("xdg-open"), QStringList{nativePath});
}

// For /home/me/a.csv this opens /home/me, and a failure names that folder, not the file.
void BackendService::showInFolder(QString path)
{
    openFile(QFileInfo(path).absolutePath());
}

bool BackendService::canOpenFiles()
{
    return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
}

void BackendService::reopenLastProject()
{
    const QString lastProject = applicationSettings()->lastProject();
    if (lastProject.isEmpty())
        return;
    SetupData* current = setup();
    if (!current->load(lastProject)) {
        qWarning() << "starting with a new project, as the last one cannot be read:" << lastProject;
        // The failure is stored and not emitted: this runs before the window exists, so no handler
        // in the interface would hear a signal.
        m_startupFailure = current->lastFailure();
    }
}

QVariantMap BackendService::takeStartupFailure()
{
    QVariantMap failure;
    failure.swap(m_startupFailure);
    return failure;
}

// An unreadable file and an empty one both give an empty string; only the log tells them apart.
// Line ends \r\n become \n, while a lone \r stays.
QString BackendService::loadFile(QString path)
{
    const InputFile file = readInputFile(path);
    if (!file.ok) {
        qDebug() << file.error << path;
        return QString();
    }
    QString text = QString::fromUtf8(file.content);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

QString BackendService::getVersion()
{
    return QStringLiteral("1.2.2");
}

QString BackendService::getName()
{
    return QStringLiteral("TaveloConf");
}

QString BackendService::getFullName()
{
    return getName() + QLatin1Char(' ') + getVersion();
}
