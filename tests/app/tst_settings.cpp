/*
 * Drives the shared BackendService and its settings object on real files below a temporary home
 * folder, and checks what they keep, write, log and refuse. Backend, settings values and the
 * settings file outlive the single test functions, so each function starts from what earlier ones
 * left behind, and the declared order matters. A message handler installed around each function
 * collects the log, and many checks take saves, refusals and errors from there. Functions ending
 * in _data supply the rows that the function of the same name fetches. For opening files, shell
 * scripts named xdg-open are put on PATH in place of the desktop's own opener.
 */
#include "app/BackendService.h"
#include "app/JsonFile.h"
#include "app/SerialEntry.h"
#include "app/StringListModel.h"
#include "app/TaveloApplicationSettings.h"
#include "app/UserPreferences.h"
#include "project/SetupData.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>

#include <sys/stat.h>

// Settings, the backend service and the JSON file functions, against a temporary home folder.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once before the first test, and init and cleanup around each test
    // function, with data rows counted singly.
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test runs these slots in the order declared here. The first one needs Documents to be
    // absent, and the second needs that no settings file has been written yet, so tests that save
    // must stay below them.
    void settingsFolderIsCreatedWithItsParents();
    void missingFileKeepsDefaults();
    void defaultsSerializeToEightKeys();
    void load_data();
    void load();
    void changesSaveTheFile_data();
    void changesSaveTheFile();
    void saveAndLoadRoundTrip();
    void timeoutsOutsideTheirRangeAreRefused_data();
    void timeoutsOutsideTheirRangeAreRefused();
    void preferencesKeepFiveRecentProjectsBesideTheSettings();
    void unusablePreferencesKeepTheirDefaults();
    void unwritableSettingsFileKeepsValues();
    void uncleanFileIsKeptBeforeTheFirstSave_data();
    void uncleanFileIsKeptBeforeTheFirstSave();
    void cleanFileIsSavedOverWithoutCopy();
    void names();
    void serialList();
    void loadFile();
    void clickedLogsItemData();
    void readJsonFileHandsOverObjectsOnly();
    void openFilePassesOnePlainArgument_data();
    void openFilePassesOnePlainArgument();
    void openFileDoesNotWaitForTheOpener();
    void failedOpenerIsReported_data();
    void failedOpenerIsReported();
    void setupFileNames_data();
    void setupFileNames();
    void setupLoad();

private:
    // Helpers belong outside the slots section, since Qt Test would run a private slot without
    // parameters as a test.
    QByteArray readSettingsFile() const;
    void writeSettingsFile(const QByteArray& text) const;
    int savesLogged();

    // Removed with its contents when the test object is destroyed, so it has to live as long as
    // the backend is used on it.
    QTemporaryDir m_home;
    // Both pointers are fetched in initTestCase and only borrowed: no test deletes them.
    BackendService* m_backend = nullptr;
    TaveloApplicationSettings* m_settings = nullptr;
};

namespace {
// Guards g_messages, because Qt calls a message handler in whichever thread logs.
std::mutex g_messagesMutex;
QStringList g_messages;
// Set in init, called by recordingHandler for each message, and put back in cleanup.
QtMessageHandler g_previousHandler = nullptr;

// Records the message and then passes it on, so the test's normal output still shows it. The inner
// block ends the lock before the earlier handler runs, which keeps other threads from waiting on
// that handler's output.
void recordingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        std::lock_guard<std::mutex> lock(g_messagesMutex);
        g_messages.append(message);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Swapping with an empty list hands over the messages and clears the record in one step under the
// lock. A call returns only what was logged since the previous call, so tests also call it without
// using the result, to drop what their preparation logged.
QStringList takeMessages()
{
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    QStringList messages;
    messages.swap(g_messages);
    return messages;
}
}

void TestSettings::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Before the backend exists: its paths follow HOME, and Documents does not exist yet.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    // A value inherited from the caller's environment would still point into the real user's
    // configuration, even with HOME changed.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".config"))));
    m_backend = BackendService::instance();
    m_settings = m_backend->applicationSettings();
    QVERIFY(m_settings);
}

// Runs before each test function and each data row, so no row sees messages logged by the one
// before.
void TestSettings::init()
{
    takeMessages();
    g_previousHandler = qInstallMessageHandler(recordingHandler);
}

// Qt Test calls this after a failed test as well, so the recording handler does not stay installed
// and get stored as its own predecessor by the next init.
void TestSettings::cleanup()
{
    qInstallMessageHandler(g_previousHandler);
}

// Returns an empty array for a missing or unreadable file as well as for an empty one, so a
// comparison with empty text does not prove that the file exists.
QByteArray TestSettings::readSettingsFile() const
{
    QFile file(m_backend->getSettingsFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed QVERIFY leaves only this helper: the failure is recorded, but the calling test goes on.
// The text is flushed and the file closed when the QFile goes out of scope.
void TestSettings::writeSettingsFile(const QByteArray& text) const
{
    QFile file(m_backend->getSettingsFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Counts saves by their log line. It drains the record through takeMessages, so a second call in a
// row gives 0, and other messages logged before it are gone for later checks.
int TestSettings::savesLogged()
{
    int saves = 0;
    for (const QString& message : takeMessages())
        saves += message.startsWith(QLatin1String("saving settings to")) ? 1 : 0;
    return saves;
}

// Asking for a path is what creates the folder: between the check that Documents is absent and the
// check that Documents/tavelo is a folder, only the two getters run.
void TestSettings::settingsFolderIsCreatedWithItsParents()
{
    const QString documents = m_home.filePath(QStringLiteral("Documents"));
    QVERIFY(!QFileInfo::exists(documents));
    const QString settingsPath = m_backend->getSettingsFilePath();
    QCOMPARE(settingsPath, documents + QStringLiteral("/tavelo/settings.json"));
    QCOMPARE(m_backend->getLogLocation(), documents + QStringLiteral("/tavelo/log.txt"));
    QVERIFY(QFileInfo(documents + QStringLiteral("/tavelo")).isDir());
}

// Loading without a file reports the failed open, leaves the defaults in place and does not create
// the file. It relies on no earlier test having changed or saved the shared settings.
void TestSettings::missingFileKeepsDefaults()
{
    QVERIFY(!QFileInfo::exists(m_backend->getSettingsFilePath()));
    m_backend->loadSettings();
    // The check matches a whole log line. The two spaces and the quotes are how QDebug prints a
    // text ending in a space followed by a QString.
    QVERIFY(takeMessages().contains(QStringLiteral("error opening file:  \"%1\"").arg(m_backend->getSettingsFilePath())));
    QCOMPARE(m_settings->language(), QString());
    QCOMPARE(m_settings->theme(), 0);
    QCOMPARE(m_settings->interByteTimeout(), -1);
    QCOMPARE(m_settings->readTimeout(), 700);
    QCOMPARE(m_settings->readTimeoutMultiplier(), 0);
    QCOMPARE(m_settings->writeTimeout(), 300);
    QCOMPARE(m_settings->writeTimeoutMultiplier(), 0);
    QVERIFY(!QFileInfo::exists(m_backend->getSettingsFilePath()));
}

void TestSettings::defaultsSerializeToEightKeys()
{
    // A fresh object, so values set on the shared settings by other tests cannot leak in.
    TaveloApplicationSettings settings;
    QJsonObject object;
    settings.serialize(object);
    // QJsonObject compares by keys and values without regard to order, so a missing, renamed or
    // ninth key fails here as much as a changed default.
    const QJsonObject expected{
        {"language", ""},        {"theme", 0},       {"lastProject", ""},
        {"interByteTimeout", -1}, {"readTimeout", 700}, {"readTimeoutMultiplier", 0},
        {"writeTimeout", 300},   {"writeTimeoutMultiplier", 0},
    };
    QCOMPARE(object, expected);
}

// Each row gives a file's text and the seven fields expected after loading it. Apart from the
// complete file, the rows show that an absent or unusable member becomes empty or 0, not the
// default and not the value held before.
void TestSettings::load_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("theme");
    QTest::addColumn<QString>("lastProject");
    QTest::addColumn<QList<int>>("timeouts"); // interByte, read, readMultiplier, write, writeMultiplier

    QTest::newRow("complete") << QByteArray(R"({"language":"de","theme":1,"lastProject":"/p/a.pro",
        "interByteTimeout":5,"readTimeout":900,"readTimeoutMultiplier":2,"writeTimeout":400,"writeTimeoutMultiplier":3})")
        << "de" << 1 << "/p/a.pro" << QList<int>{5, 900, 2, 400, 3};
    QTest::newRow("only language: the rest reads as 0, not as defaults")
        << QByteArray(R"({"language":"en"})") << "en" << 0 << "" << QList<int>{0, 0, 0, 0, 0};
    QTest::newRow("bad JSON") << QByteArray("{\"language\": \"de\", ") << "" << 0 << "" << QList<int>{0, 0, 0, 0, 0};
    QTest::newRow("array instead of object") << QByteArray("[1,2,3]") << "" << 0 << "" << QList<int>{0, 0, 0, 0, 0};
    // Only writeTimeout has the right type, so 250 arrives. The text "2" is not converted to a
    // number, and true does not count as 1: both fields read as 0.
    QTest::newRow("mistyped members") << QByteArray(R"({"language":5,"theme":"2","readTimeout":true,"writeTimeout":250})")
        << "" << 0 << "" << QList<int>{0, 0, 0, 250, 0};
    QTest::newRow("empty file") << QByteArray() << "" << 0 << "" << QList<int>{0, 0, 0, 0, 0};
}

void TestSettings::load()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, language);
    QFETCH(int, theme);
    QFETCH(QString, lastProject);
    QFETCH(QList<int>, timeouts);

    // Start from values that differ from every expected one, so each member is really read.
    m_settings->setLanguage(QStringLiteral("xx"));
    m_settings->setTheme(7);
    m_settings->setLastProject(QStringLiteral("/old.pro"));
    m_settings->setInterByteTimeout(77);
    m_settings->setReadTimeout(77);
    m_settings->setReadTimeoutMultiplier(77);
    m_settings->setWriteTimeout(77);
    m_settings->setWriteTimeoutMultiplier(77);
    // Written after the setters, because a change of language or theme saves the file and would
    // replace this text.
    writeSettingsFile(text);
    // Drops the "saving settings to" lines that the setters above caused, since the check below
    // demands that loading logs none.
    takeMessages();

    m_backend->loadSettings();

    QCOMPARE(m_settings->language(), language);
    QCOMPARE(m_settings->theme(), theme);
    QCOMPARE(m_settings->lastProject(), lastProject);
    QCOMPARE(QList<int>({m_settings->interByteTimeout(), m_settings->readTimeout(),
                         m_settings->readTimeoutMultiplier(), m_settings->writeTimeout(),
                         m_settings->writeTimeoutMultiplier()}),
             timeouts);
    // Language and theme changed while loading: the save they trigger is ignored.
    const QStringList messages = takeMessages();
    // QStringList::contains compares whole entries, so these literals must equal the logged lines
    // letter for letter.
    QVERIFY(messages.contains(QStringLiteral("settings loaded")));
    QVERIFY(messages.contains(QStringLiteral("ingoring settingsChanged signals, since we are loading them right now")));
    QVERIFY(!messages.filter(QRegularExpression("^saving settings to")).size());
    // The bytes on disk are still the row's own, even for unparsable text: loading did not write a
    // normalised version back.
    QCOMPARE(readSettingsFile(), text);
}

// Only a change of language or theme writes the file by itself; the other properties change in
// memory and wait for the next save. The rows build on each other: "same language again" expects 0
// saves because the row before it has already set "de".
void TestSettings::changesSaveTheFile_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("saves");

    QTest::newRow("language") << "language" << QVariant("de") << 1;
    QTest::newRow("same language again") << "language" << QVariant("de") << 0;
    QTest::newRow("theme") << "theme" << QVariant(2) << 1;
    QTest::newRow("lastProject") << "lastProject" << QVariant("/x.pro") << 0;
    QTest::newRow("interByteTimeout") << "interByteTimeout" << QVariant(10) << 0;
    QTest::newRow("readTimeout") << "readTimeout" << QVariant(999) << 0;
    QTest::newRow("readTimeoutMultiplier") << "readTimeoutMultiplier" << QVariant(4) << 0;
    QTest::newRow("writeTimeout") << "writeTimeout" << QVariant(555) << 0;
    QTest::newRow("writeTimeoutMultiplier") << "writeTimeoutMultiplier" << QVariant(6) << 0;
}

void TestSettings::changesSaveTheFile()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(int, saves);

    // Done once for all rows, not per row. The language goes from "en" to "de" in the first row
    // with 1 save, and stays "de" in the second with 0. Setting it back to "en" for each row would
    // turn the second into a change too.
    static bool prepared = false;
    if (!prepared) {
        m_settings->setLanguage(QStringLiteral("en"));
        m_settings->setTheme(0);
        prepared = true;
    }
    const QByteArray before = readSettingsFile();
    takeMessages();

    // Through the property system, as the user interface writes them.
    QVERIFY(m_settings->setProperty(property.toLatin1().constData(), value));

    // Must come before any other takeMessages call, since the count is taken from the messages
    // logged since the one above.
    QCOMPARE(savesLogged(), saves);
    const QJsonObject written = QJsonDocument::fromJson(readSettingsFile()).object();
    if (saves) {
        QCOMPARE(written.value(property).toVariant(), value);
        // A save writes the whole settings object, not just the property that changed.
        QCOMPARE(written.size(), 8);
    } else {
        // Compared byte for byte with the copy taken before the change.
        QCOMPARE(readSettingsFile(), before);
    }
}

// The rows sit directly on the limits: 300 is taken and 299 refused, 60000 taken and 60001
// refused, -1 taken as "off" for the inter-byte timeout and -2 refused. The last row names a real
// property that is not a timeout, which setTimeout must refuse as well.
void TestSettings::timeoutsOutsideTheirRangeAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("taken");
    QTest::newRow("read timeout at its minimum") << "readTimeout" << 300 << true;
    QTest::newRow("read timeout below the link's minimum") << "readTimeout" << 299 << false;
    QTest::newRow("read timeout negative") << "readTimeout" << -1 << false;
    QTest::newRow("write timeout at its maximum") << "writeTimeout" << 60000 << true;
    QTest::newRow("write timeout beyond a minute") << "writeTimeout" << 60001 << false;
    QTest::newRow("inter-byte timeout off") << "interByteTimeout" << -1 << true;
    QTest::newRow("inter-byte timeout below off") << "interByteTimeout" << -2 << false;
    QTest::newRow("multiplier negative") << "readTimeoutMultiplier" << -1 << false;
    QTest::newRow("multiplier at its maximum") << "writeTimeoutMultiplier" << 1000 << true;
    QTest::newRow("no such timeout") << "language" << 1 << false;
}

void TestSettings::timeoutsOutsideTheirRangeAreRefused()
{
    QFETCH(QString, name);
    QFETCH(int, value);
    QFETCH(bool, taken);

    // Kept for two uses: to show that a refused value changed nothing, and to put the old value
    // back at the end.
    const QVariant before = m_settings->property(name.toLatin1().constData());
    takeMessages();
    QCOMPARE(m_settings->setTimeout(name, value), taken);
    const QVariant after = m_settings->property(name.toLatin1().constData());
    if (taken) {
        QCOMPARE(after.toInt(), value);
        // Ties the published range to the accepted values, so timeoutRange and setTimeout cannot
        // drift apart for these limits.
        const QVariantMap range = m_settings->timeoutRange(name);
        QVERIFY(range.value(QStringLiteral("min")).toInt() <= value && value <= range.value(QStringLiteral("max")).toInt());
    } else {
        QCOMPARE(after, before);
        // The log says why, with the range where there is one.
        const QStringList refusals = takeMessages().filter(name);
        QCOMPARE(refusals.size(), 1);
        // The range is empty for a name that is no timeout, such as "language", and then no limits
        // are expected in the message.
        if (!m_settings->timeoutRange(name).isEmpty())
            QVERIFY2(refusals.first().contains(QLatin1String("allowed are")), qPrintable(refusals.first()));
    }
    // The settings object is shared, so the next row and the later tests get the former value
    // back.
    m_settings->setProperty(name.toLatin1().constData(), before);
}

void TestSettings::preferencesKeepFiveRecentProjectsBesideTheSettings()
{
    UserPreferences* preferences = m_backend->preferences();
    const QByteArray settingsBefore = readSettingsFile();
    // Adding p1 to p7 leaves p7, p6, p5, p4, p3 as the newest five. Adding p4 again moves it to
    // the front, which gives p4, p7, p6, p5, p3.
    for (int n = 1; n <= 7; ++n)
        preferences->addRecentProject(QStringLiteral("/projects/p%1.pro").arg(n));
    // Opened again: first once more, not twice.
    preferences->addRecentProject(QStringLiteral("/projects/p4.pro"));
    const QStringList expected = {"/projects/p4.pro", "/projects/p7.pro", "/projects/p6.pro", "/projects/p5.pro",
                                  "/projects/p3.pro"};
    QCOMPARE(preferences->recentProjects(), expected);

    // A project saved somewhere new becomes the newest.
    const QString saved = m_home.filePath(QStringLiteral("saved.pro"));
    // Saving through the backend's setup adds the path to the recent projects without a call from
    // here. The list was full, so its oldest entry drops out and the size stays 5.
    QVERIFY(m_backend->setup()->save(saved));
    QCOMPARE(preferences->recentProjects().first(), saved);

    // A refused rate returns false and leaves the former one, 2400, in place.
    QVERIFY(!preferences->setDefaultBaud(1200));
    QCOMPARE(preferences->defaultBaud(), 2400);
    QVERIFY(preferences->setDefaultBaud(9600));

    // Written at once, to a file of its own: settings.json keeps its eight keys unchanged.
    QFile file(m_backend->getPreferencesFilePath());
    // No save is called before this read, so the file's content shows that each change was written
    // when it was made.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(written.value(QStringLiteral("defaultBaud")).toInt(), 9600);
    QCOMPARE(written.value(QStringLiteral("recentProjects")).toArray().size(), 5);
    QCOMPARE(written.value(QStringLiteral("recentProjects")).toArray().first().toString(), saved);
    QCOMPARE(readSettingsFile(), settingsBefore);
    // Puts back the default for later users of the shared preferences.
    preferences->setDefaultBaud(2400);
}

void TestSettings::unusablePreferencesKeepTheirDefaults()
{
    // A local object: the backend's own preferences and their file stay out of this test.
    UserPreferences preferences;
    QJsonObject in;
    in.insert(QStringLiteral("defaultBaud"), 1234);
    in.insert(QStringLiteral("recentProjects"),
              QJsonArray{QStringLiteral("/a.pro"), 7, QString(), QStringLiteral("/a.pro"), QStringLiteral("/b.pro"),
                         QStringLiteral("/c.pro"), QStringLiteral("/d.pro"), QStringLiteral("/e.pro"), QStringLiteral("/f.pro")});
    // Members are judged one by one: the numeric width is kept although x, a text, is dropped.
    in.insert(QStringLiteral("window"), QJsonObject{{QStringLiteral("width"), 1200}, {QStringLiteral("x"), QStringLiteral("left")}});
    takeMessages();
    preferences.deserialize(in);
    // 1234 is a number but not an accepted rate, so the default stays.
    QCOMPARE(preferences.defaultBaud(), 2400);
    QCOMPARE(preferences.recentProjects(),
             QStringList({"/a.pro", "/b.pro", "/c.pro", "/d.pro", "/e.pro"}));
    // JSON numbers are doubles, hence 1200.0 in the expected map.
    QCOMPARE(preferences.windowGeometry(), QVariantMap({{QStringLiteral("width"), 1200.0}}));
    QVERIFY(takeMessages().filter(QStringLiteral("preferences:")).size() >= 4);
}

void TestSettings::saveAndLoadRoundTrip()
{
    m_settings->setLanguage(QStringLiteral("de"));
    m_settings->setTheme(3);
    // A space and a letter outside ASCII, to show that the path survives the way through the
    // file's encoding.
    m_settings->setLastProject(QString::fromUtf8("/home/ä/project one.pro"));
    m_settings->setInterByteTimeout(-1);
    m_settings->setReadTimeout(1300);
    m_settings->setReadTimeoutMultiplier(1);
    m_settings->setWriteTimeout(300);
    m_settings->setWriteTimeoutMultiplier(2);
    // Needed because changing a timeout does not save by itself; without it the file could hold
    // older timeouts than the object.
    m_backend->saveSettings();

    TaveloApplicationSettings copy;
    // Loads into a second object, so equality cannot come from values that were still in memory.
    QVERIFY(readJsonFile(m_backend->getSettingsFilePath(), [&copy](const QJsonObject& o) { copy.deserialize(o); }));
    QJsonObject original;
    QJsonObject loaded;
    // Comparing the serialized forms covers all keys at once, including ones added later.
    m_settings->serialize(original);
    copy.serialize(loaded);
    QCOMPARE(loaded, original);
    // Indented form, as the platform writes it.
    QVERIFY(readSettingsFile().contains("\n    \"language\": \"de\""));
}

void TestSettings::unwritableSettingsFileKeepsValues()
{
    const QString path = m_backend->getSettingsFilePath();
    QFile::remove(path);
    // Opening a folder for writing fails whatever the user's rights are, whereas a read-only file
    // would still be writable for root.
    QVERIFY(QDir().mkdir(path)); // a folder where the file should be
    takeMessages();

    // Has to differ from the current language, because only a real change starts the save that is
    // meant to fail here.
    m_settings->setLanguage(QStringLiteral("fr"));

    QVERIFY(takeMessages().contains(QStringLiteral("error opening file:  \"%1\"").arg(path)));
    QCOMPARE(m_settings->language(), QStringLiteral("fr"));
    QVERIFY(QFileInfo(path).isDir());
    // The next tests need a file at this path. rmdir removes only an empty folder, so this also
    // shows that the failed save left nothing inside.
    QVERIFY(QDir().rmdir(path));
}

// Each row holds a file that does not match the settings fully, and the keys that loading must
// warn about. Most of them spoil one value of a complete file, so exactly one key may be named.
void TestSettings::uncleanFileIsKeptBeforeTheFirstSave_data()
{
    QTest::addColumn<QByteArray>("text"); // "<fifo>": a FIFO, "<link>": a link to a mistyped file
    QTest::addColumn<QStringList>("warned"); // keys named in warnings

    const QByteArray complete = R"({"language":"de","theme":1,"lastProject":"/p/a.pro","interByteTimeout":5,
        "readTimeout":900,"readTimeoutMultiplier":2,"writeTimeout":400,"writeTimeoutMultiplier":3})";
    QByteArray mistyped = complete;
    mistyped.replace("\"readTimeout\":900", "\"readTimeout\":\"900\"");
    QByteArray fraction = complete;
    fraction.replace("\"writeTimeout\":400", "\"writeTimeout\":400.5");
    // 1e300 is valid JSON and a valid double, but does not fit into an int.
    QByteArray huge = complete;
    huge.replace("\"theme\":1", "\"theme\":1e300");
    const QStringList all{"language", "theme", "lastProject", "interByteTimeout", "readTimeout",
                          "readTimeoutMultiplier", "writeTimeout", "writeTimeoutMultiplier"};

    QTest::newRow("number as text") << mistyped << QStringList{"readTimeout"};
    QTest::newRow("fraction") << fraction << QStringList{"writeTimeout"};
    QTest::newRow("beyond int") << huge << QStringList{"theme"};
    // mid(1) leaves out "language", the one key present, so the seven absent keys are expected in
    // the warnings.
    QTest::newRow("only language") << QByteArray(R"({"language":"en"})") << QStringList(all.mid(1));
    QTest::newRow("text for a string key") << QByteArray(complete).replace("\"/p/a.pro\"", "7") << QStringList{"lastProject"};
    // Nothing can be read from the text, so all eight keys are reported.
    QTest::newRow("unparsable") << QByteArray("{\"language\": \"de\", ") << all;
    // No key is named here, yet the FIFO still has to be moved aside before the first save.
    QTest::newRow("FIFO") << QByteArray("<fifo>") << QStringList();
    QTest::newRow("link to a mistyped file") << QByteArray("<link>") << QStringList{"readTimeout"};
}

void TestSettings::uncleanFileIsKeptBeforeTheFirstSave()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, warned);
    const QString path = m_backend->getSettingsFilePath();
    const QString kept = path + QStringLiteral(".bad");
    // Removes the entry itself; for a link left by an earlier row that is the link, not its
    // target.
    QFile::remove(path);
    // Copies kept by earlier tests that loaded unclean files.
    QDir folder(QFileInfo(path).path());
    // QDir::System is needed to list FIFOs, which QDir::Files alone leaves out.
    for (const QString& name : folder.entryList({QStringLiteral("settings.json.bad*")}, QDir::Files | QDir::System))
        QVERIFY(folder.remove(name));
    // A link's target is the user's file: the save must neither write through nor lose it.
    const QString target = m_home.filePath(QStringLiteral("my-settings.json"));
    const QByteArray targetText = R"({"language":"de","theme":1,"lastProject":"","interByteTimeout":5,
        "readTimeout":"900","readTimeoutMultiplier":2,"writeTimeout":400,"writeTimeoutMultiplier":3})";
    if (text == "<fifo>") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (text == "<link>") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(targetText);
        file.close();
        QVERIFY(QFile::link(target, path));
    } else {
        writeSettingsFile(text);
    }
    takeMessages();

    m_backend->loadSettings();

    const QStringList messages = takeMessages();
    // This loop finds a warning for each expected key. The count after it then rules out warnings
    // for further keys and repeated ones.
    for (const QString& key : warned)
        QVERIFY2(!messages.filter(QRegularExpression(QStringLiteral("^settings: key %1 is ").arg(key))).isEmpty(),
                 qPrintable(key));
    QCOMPARE(messages.filter(QRegularExpression(QStringLiteral("^settings: key "))).size(), warned.size());
    QVERIFY(!QFileInfo::exists(kept)); // loading alone writes nothing

    // The first save keeps the user's file beside; the second one does not copy again.
    m_settings->setLanguage(m_settings->language() == QLatin1String("fr") ? QStringLiteral("it") : QStringLiteral("fr"));
    struct stat keptInfo {};
    // lstat describes the entry itself. A check that follows links would report on the target and
    // could not show that the link was kept as a link.
    QCOMPARE(::lstat(QFile::encodeName(kept).constData(), &keptInfo), 0);
    if (text == "<fifo>") {
        QVERIFY(S_ISFIFO(keptInfo.st_mode));
    } else if (text == "<link>") {
        QCOMPARE(QFileInfo(kept).symLinkTarget(), target);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The target still holds its original text, so the save replaced the link at the settings
        // path and did not write through it.
        QCOMPARE(file.readAll(), targetText);
    } else {
        QFile copy(kept);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // The copy equals the original byte for byte, including members that loading could not
        // use.
        QCOMPARE(copy.readAll(), text);
    }
    QCOMPARE(QJsonDocument::fromJson(readSettingsFile()).object().value("language").toString(), m_settings->language());
    // The second save. The file at the path is now the program's own, so no further copy may
    // appear.
    m_settings->setTheme(m_settings->theme() + 1);
    QVERIFY(!QFileInfo::exists(kept + QStringLiteral(".2")));
    // isFile follows links, so isSymLink has to be asked as well to prove that a plain file stands
    // here.
    QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
    // The next row and the following test both expect that no .bad file exists when they start.
    QFile::remove(kept);
}

// The counterpart to the rows above: a file written by saveSettings loads without key warnings,
// and the next save replaces it without leaving a .bad copy.
void TestSettings::cleanFileIsSavedOverWithoutCopy()
{
    const QString path = m_backend->getSettingsFilePath();
    m_backend->saveSettings();
    m_backend->loadSettings();
    QVERIFY(takeMessages().filter(QStringLiteral("settings: key")).isEmpty());
    m_settings->setTheme(m_settings->theme() + 1);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".bad")));
    QCOMPARE(QJsonDocument::fromJson(readSettingsFile()).object().value("theme").toInt(), m_settings->theme());
}

// The full name is name, space and version, so a new version number has to be entered in two of
// these literals.
void TestSettings::names()
{
    QCOMPARE(m_backend->getName(), QStringLiteral("TaveloConf"));
    QCOMPARE(m_backend->getVersion(), QStringLiteral("1.2.2"));
    QCOMPARE(m_backend->getFullName(), QStringLiteral("TaveloConf 1.2.2"));
}

void TestSettings::serialList()
{
    // The second entry has "n/a" as hardware id and is left out of the list. The third stays
    // although its description is empty, so three ports give two entries.
    QList<BackendService::PortInfo> ports{
        {"/dev/ttyUSB0", "USB-Serial Controller", "USB VID:PID=067b:2303"},
        {"/dev/ttyS0", "ttyS0", "n/a"},
        {"/dev/pts/7", "", "pty"},
    };
    // The lambda refers to the local list, so the removal further down changes what the next query
    // sees. For the same reason the lister must be replaced before this function ends.
    m_backend->setPortLister([&ports]() { return ports; });

    const QList<QObject*> first = m_backend->getSerialList().value<QList<QObject*>>();
    QCOMPARE(first.size(), 2);
    QCOMPARE(first.at(0)->property("device").toString(), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(first.at(0)->property("description").toString(), QStringLiteral("USB-Serial Controller"));
    QCOMPARE(first.at(0)->property("hardwareId").toString(), QStringLiteral("USB VID:PID=067b:2303"));
    QCOMPARE(first.at(1)->property("device").toString(), QStringLiteral("/dev/pts/7"));
    QVERIFY(takeMessages().contains(QStringLiteral("(/dev/ttyUSB0, USB-Serial Controller, USB VID:PID=067b:2303)")));

    // A QPointer turns null when its object is deleted, which lets the test ask about the old
    // entries without touching freed memory.
    QList<QPointer<QObject>> watched;
    for (QObject* entry : first)
        watched.append(entry);
    ports.removeFirst();
    const QList<QObject*> second = m_backend->getSerialList().value<QList<QObject*>>();
    QCOMPARE(second.size(), 1);
    QCOMPARE(second.at(0)->property("device").toString(), QStringLiteral("/dev/pts/7"));
    // A new query deletes the entries of the previous one, so a caller must not keep pointers from
    // getSerialList across calls.
    for (const QPointer<QObject>& entry : watched)
        QVERIFY(entry.isNull());
    // One line for each of the two entries of the first list; the entry of the second is still
    // alive.
    QCOMPARE(takeMessages().count(QStringLiteral("destorying SerialEntry")), 2);

    // The system's ports through the serial library: listed or not, never one without hardware id.
    m_backend->setPortLister(nullptr);
    for (QObject* entry : m_backend->getSerialList().value<QList<QObject*>>())
        QVERIFY(entry->property("hardwareId").toString() != QLatin1String("n/a"));
}

void TestSettings::loadFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("licence.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QString::fromUtf8("Lizenz für Ä\nline 2\n").toUtf8());
    // Closed before loading, so that the buffered text is on disk when loadFile opens the path by
    // itself.
    file.close();
    QCOMPARE(m_backend->loadFile(path), QString::fromUtf8("Lizenz für Ä\nline 2\n"));

    takeMessages();
    QCOMPARE(m_backend->loadFile(dir.filePath(QStringLiteral("missing.txt"))), QString());
    const QStringList messages = takeMessages();
    QVERIFY(!messages.isEmpty());
    // Each line must name the file, so the log tells which one could not be loaded.
    for (const QString& message : messages)
        QVERIFY(message.contains(QStringLiteral("missing.txt")));
    // Only regular files: a FIFO would wait for a writer for good.
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QCOMPARE(m_backend->loadFile(fifo), QString());
}

void TestSettings::clickedLogsItemData()
{
    QStandardItemModel model;
    auto* parent = new QStandardItem(QStringLiteral("Gateway"));
    auto* child = new QStandardItem(QStringLiteral("Meter"));
    // 257 lies just above Qt::UserRole (256), in the range Qt leaves to applications. clicked logs
    // this role after the display text, as the two expected lines show.
    child->setData(QStringLiteral("bound object"), 257);
    parent->appendRow(child);
    model.appendRow(parent);
    takeMessages();

    // The inner index is the row "Gateway"; the outer one is its first child, "Meter".
    m_backend->clicked(model.index(0, 0, model.index(0, 0)));
    QCOMPARE(takeMessages(), QStringList({"QVariant(QString, \"Meter\")", "QVariant(QString, \"bound object\")"}));

    // Indexes that lead to no standard item are ignored.
    QStringListModel other(QStringList{"a"});
    // Three cases: an index of a model that holds no standard items, an invalid index, and a row
    // beyond the end, for which index() returns an invalid one.
    m_backend->clicked(other.index(0, 0));
    m_backend->clicked(QModelIndex());
    m_backend->clicked(model.index(5, 0));
    QCOMPARE(takeMessages(), QStringList());
}

void TestSettings::readJsonFileHandsOverObjectsOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.json"));
    QVERIFY(writeJsonFile(path, [](QJsonObject& o) { o.insert("a", QJsonArray{1, 2}); }));
    QJsonObject seen;
    // Counts how often a callback ran. It must stay at 1 after the first read, which shows that
    // the failing calls below never reach theirs.
    int calls = 0;
    QVERIFY(readJsonFile(path, [&](const QJsonObject& o) { seen = o; ++calls; }));
    QCOMPARE(calls, 1);
    QCOMPARE(seen.value("a").toArray(), QJsonArray({1, 2}));

    QVERIFY(!readJsonFile(dir.filePath(QStringLiteral("missing.json")), [&](const QJsonObject&) { ++calls; }));
    QCOMPARE(calls, 1);

    // The folder does not exist, so the write fails before the callback is asked to fill an
    // object.
    QVERIFY(!writeJsonFile(dir.filePath(QStringLiteral("no/such/folder/x.json")), [&](QJsonObject&) { ++calls; }));
    QCOMPARE(calls, 1);
    QVERIFY(!writeJsonFile(QString(), [](QJsonObject&) {}));
}

namespace {
// A stand-in xdg-open in `bin` that runs `script`.
bool installOpener(const QTemporaryDir& bin, const QString& script)
{
    QFile opener(bin.filePath(QStringLiteral("xdg-open")));
    if (!opener.open(QIODevice::WriteOnly))
        return false;
    opener.write("#!/bin/sh\n" + script.toUtf8());
    // Closed before the script is started: its text must be flushed, and Linux refuses to execute
    // a file that is still open for writing.
    opener.close();
    // Without the execute bit a search through PATH would pass over the file.
    return opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
}

void TestSettings::openFilePassesOnePlainArgument_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("argument");
    QTest::newRow("plain") << "/opt/tavelo/Manual.pdf" << "/opt/tavelo/Manual.pdf";
    // Path and expected argument are equal: spaces, ";", "$()", backquotes and ">" must arrive as
    // they are.
    QTest::newRow("shell characters stay text") << "/tmp/a b; touch $(echo pwned) `id` > x.pdf"
                                                << "/tmp/a b; touch $(echo pwned) `id` > x.pdf";
    // The added "./" names the same file, but the argument no longer starts with a dash.
    QTest::newRow("leading dash is no option") << "-help.pdf" << "./-help.pdf";
}

void TestSettings::openFilePassesOnePlainArgument()
{
    QFETCH(QString, path);
    QFETCH(QString, argument);

    // A stand-in opener on PATH records the arguments it was started with, one per line.
    QTemporaryDir bin;
    const QString record = bin.filePath(QStringLiteral("args.txt"));
    // One line per argument, so a path split at its spaces would show up as several lines.
    QVERIFY(installOpener(bin, QStringLiteral("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n").arg(record)));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + oldPath);
    const QString oldCurrent = QDir::currentPath();
    // If a shell did read the path from the second row, its touch and its redirection would create
    // files in the current folder. Making that the temporary folder lets the last two checks look
    // for them.
    QDir::setCurrent(bin.path());

    m_backend->openFile(path);

    QDir::setCurrent(oldCurrent);
    qputenv("PATH", oldPath);
    const auto recorded = [&record] {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // openFile returns before the opener has finished, so the record is polled. The lambda gives
    // an empty string until the file exists.
    QTRY_COMPARE(recorded(), argument + QLatin1Char('\n'));
    QVERIFY(!QFileInfo::exists(bin.filePath(QStringLiteral("pwned"))));
    QVERIFY(!QFileInfo::exists(bin.filePath(QStringLiteral("x.pdf"))));
}

void TestSettings::openFileDoesNotWaitForTheOpener()
{
    // A stand-in opener that keeps running, as a viewer in the foreground does, until the test
    // lets it go (or 20 s pass, which a blocking openFile would wait out).
    QTemporaryDir bin;
    const QString started = bin.filePath(QStringLiteral("started"));
    const QString release = bin.filePath(QStringLiteral("release"));
    // 200 rounds of 0.1 s make up the 20 s. Without a release the script ends with 3, so an opener
    // that was never let go cannot be logged as a success.
    QVERIFY(installOpener(bin, QStringLiteral("touch '%1'\ni=0\nwhile [ ! -e '%2' ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done\n"
                                              "[ -e '%2' ] || exit 3\nexit 0\n").arg(started, release)));
    const QByteArray oldPath = qgetenv("PATH");
    // The rest of PATH stays available because the script needs touch and sleep.
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + oldPath);

    m_backend->openFile(QStringLiteral("/opt/tavelo/Manual.pdf"));
    qputenv("PATH", oldPath);

    // Back from openFile while the opener still runs.
    QTRY_VERIFY(QFileInfo::exists(started));
    // With no release file yet, the script is still in its loop, so the missing "opened" line
    // below is not a matter of timing.
    QVERIFY(!QFileInfo::exists(release));
    QStringList messages = takeMessages();
    QVERIFY(messages.contains(QStringLiteral("opening \"/opt/tavelo/Manual.pdf\"")));
    QVERIFY(!messages.contains(QStringLiteral("opened \"/opt/tavelo/Manual.pdf\"")));

    // The outcome is still logged once the opener is done.
    QFile(release).open(QIODevice::WriteOnly);
    // The condition is evaluated repeatedly, and takeMessages empties the record each time.
    // Appending to messages keeps a line that an earlier round has already fetched.
    QTRY_VERIFY((messages += takeMessages()).contains(QStringLiteral("opened \"/opt/tavelo/Manual.pdf\"")));
}

void TestSettings::failedOpenerIsReported_data()
{
    QTest::addColumn<QString>("opener"); // the stand-in's script, or empty for none on PATH
    QTest::addColumn<QString>("problem");
    QTest::newRow("no opener installed") << "" << "fileProblemNoOpener";
    // xdg-open's own codes: 3 no tool for the file's type, 4 the tool failed, 2 no such file.
    QTest::newRow("no viewer for the type") << "exit 3" << "fileProblemNoOpener";
    QTest::newRow("viewer failed") << "exit 4" << "fileProblemNoOpener";
    QTest::newRow("no such file") << "exit 2" << "fileProblemMissing";
}

void TestSettings::failedOpenerIsReported()
{
    QFETCH(QString, opener);
    QFETCH(QString, problem);
    QTemporaryDir bin;
    if (!opener.isEmpty())
        QVERIFY(installOpener(bin, opener + QLatin1Char('\n')));
    const QByteArray oldPath = qgetenv("PATH");
    // Only the temporary folder is on PATH, so an opener installed on the machine cannot be found
    // in its place. The scripts use nothing but exit, which is built into the shell.
    qputenv("PATH", QFile::encodeName(bin.path()));
    // Asked while PATH is replaced: the same backend must answer differently from row to row, so
    // the answer cannot be one remembered from the start.
    QCOMPARE(m_backend->canOpenFiles(), !opener.isEmpty());
    // Set up before the call, so a signal sent from within openFile is caught too.
    QSignalSpy failed(m_backend, &BackendService::openFileFailed);
    m_backend->openFile(QStringLiteral("/opt/tavelo/Manual.pdf"));
    qputenv("PATH", oldPath);
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first(), QVariantList({QStringLiteral("/opt/tavelo/Manual.pdf"), problem}));
}

// Only a slash followed by a drive letter and a colon is removed: "/C:/Users/a/setup.pro" becomes
// "C:/Users/a/setup.pro". The other names come back unchanged, including the empty one.
void TestSettings::setupFileNames_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("used");
    QTest::newRow("URL path of a drive") << "/C:/Users/a/setup.pro" << "C:/Users/a/setup.pro";
    QTest::newRow("lower-case drive") << "/d:/x.pro" << "d:/x.pro";
    QTest::newRow("absolute POSIX path stays absolute") << "/home/a/setup.pro" << "/home/a/setup.pro";
    QTest::newRow("relative") << "setup.pro" << "setup.pro";
    QTest::newRow("drive without slash") << "C:/x.pro" << "C:/x.pro";
    QTest::newRow("empty") << "" << "";
}

void TestSettings::setupFileNames()
{
    QFETCH(QString, given);
    QFETCH(QString, used);
    QCOMPARE(SetupData::localFileName(given), used);
}

void TestSettings::setupLoad()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.pro"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"name": "Anlage Süd", "description": "two lines", "projects": []})");
    file.close();

    SetupData setup;
    // Connected before load, so the single change of location is counted.
    QSignalSpy locationChanges(&setup, &SetupData::saveLocationChanged);
    setup.load(path);
    QCOMPARE(setup.saveLocation(), path);
    QCOMPARE(locationChanges.count(), 1);
    QCOMPARE(setup.name(), QString::fromUtf8("Anlage Süd"));
    QCOMPARE(setup.description(), QStringLiteral("two lines"));

    // A missing file changes nothing, not even the save location.
    takeMessages();
    const QString missing = dir.filePath(QStringLiteral("missing.pro"));
    // Tried on an object that is already loaded, so the old name and location would visibly change
    // if load cleared them before opening the file.
    QVERIFY(!setup.load(missing));
    QCOMPARE(setup.saveLocation(), path);
    QCOMPARE(setup.name(), QString::fromUtf8("Anlage Süd"));
    QVERIFY(takeMessages().contains(QStringLiteral("error opening file:  \"%1\"").arg(missing)));
}

// Creates a QCoreApplication, which gives the polling checks an event loop without needing a
// display. The moc file included below holds the meta-object code, because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
