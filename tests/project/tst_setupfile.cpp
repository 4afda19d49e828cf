/*
 * Checks how a SetupData deals with files: what a save writes and with which permissions, what a
 * load or open takes over, and what stays untouched when a file is refused. Most tests build a
 * setup in memory, send it through a file in a temporary folder and look at the name, keys,
 * projects, save location and last failure afterwards. load adds to the setup at hand, while open
 * replaces what it holds. The last tests follow the modified state, which can be computed on
 * demand or noticed later through the event loop.
 */
#include "LogCapture.h"

#include "address/Manufacturer.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/TaveloItemModel.h"

#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Setup files: save and load of what a setup holds, foreign files, key import entry point.
class TestSetupFile : public QObject
{
    Q_OBJECT

private slots:
    void saveAndLoadRoundTrip();
    void saveWithoutLocationFails();
    void loadTwiceOverwritesNameAndKeys();
    void foreignFilesChangeNothing_data();
    void foreignFilesChangeNothing();
    void clearForgetsKeysOnly();
    void loadKeysFromAnAbsolutePath();
    void refusedSetupFiles_data();
    void refusedSetupFiles();
    void failedSaveAsKeepsTheSaveLocation();
    void openReplacesOnlyWithAProject();
    void openedProjectJoinsTheListComplete();
    void savedKeysAreOwnerOnly_data();
    void savedKeysAreOwnerOnly();
    void modifiedFollowsWhatWasSavedOrOpened();
    void modifiedFollowsChangesAfterAQuietMoment();

private:
    QString writeFile(const QString& name, const QByteArray& content);
    // Shared by all tests of the class and removed with it. refusedSetupFiles makes a folder of
    // its own instead, because its rows put different kinds of entry under one name.
    QTemporaryDir m_dir;
};

namespace {
const QString kKey = QStringLiteral("000102030405060708090A0B0C0D0E0F");
// Differs from kKey so that a test can tell an overwritten key from one that was left alone.
const QString kOtherKey = QStringLiteral("F0E0D0C0B0A090807060504030201000");

// Builds an address from a fixed top byte, the maker's number from bit 32 on and the id in the low
// 32 bits. For ABC, which is 0x0443, and 0x12345678 this gives 0x0700044312345678. The parts are
// widened to 64 bits before the shift, since shifting a 32-bit value that far is undefined.
MbusSecondaryAddress meter(const char* manufacturer, quint32 bcdId)
{
    return (quint64(0x07) << 56) | (quint64(manufacturerFromString(QString::fromLatin1(manufacturer))) << 32) | bcdId;
}

// Returns only the text of the key. Tests that need to know whether a key was found look at the
// status of findKey.
QString keyOf(const SetupData& setup, MbusSecondaryAddress address)
{
    return QString::fromStdString(setup.keyStore().findKey(address).value);
}
}

QString TestSetupFile::writeFile(const QString& name, const QByteArray& content)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(content);
    return path;
}

void TestSetupFile::saveAndLoadRoundTrip()
{
    SetupData setup;
    // The quotes, the umlaut and the line break in the description have to be escaped or encoded
    // in the file, so a mistake there would show in the comparison after loading.
    setup.setName(QStringLiteral("Wohnanlage \"Süd\""));
    setup.setDescription(QStringLiteral("two\nlines"));
    // The first line names maker, id and key, the second only id and key. They end up in different
    // tables of the store, the device keys and the id keys, and both are compared below.
    setup.loadKeys(writeFile("keys.csv", "ABC;12345678;" + kKey.toLatin1() + "\n87654321;" + kOtherKey.toLatin1() + "\n"));

    const QString path = m_dir.filePath(QStringLiteral("round.pro"));
    QSignalSpy locationChanges(&setup, &SetupData::saveLocationChanged);
    QVERIFY(setup.save(path));
    QCOMPARE(setup.saveLocation(), path);
    QCOMPARE(locationChanges.count(), 1);
    // The file holds keys: only its owner may read it.
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0600);

    // A new object takes part, so whatever it holds can only have come from the file.
    SetupData loaded;
    loaded.load(path);
    QCOMPARE(loaded.name(), setup.name());
    QCOMPARE(loaded.description(), setup.description());
    QCOMPARE(loaded.saveLocation(), path);
    QCOMPARE(keyOf(loaded, meter("ABC", 0x12345678)), kKey);
    // The imported line names no maker, so the key is found for the id 87654321 under XYZ as well.
    QCOMPARE(keyOf(loaded, meter("XYZ", 0x87654321)), kOtherKey);
    QVERIFY(loaded.keyStore().deviceKeys() == setup.keyStore().deviceKeys());
    QVERIFY(loaded.keyStore().idKeys() == setup.keyStore().idKeys());
}

void TestSetupFile::saveWithoutLocationFails()
{
    SetupData setup;
    LogCapture capture;
    QVERIFY(!setup.save());
    // take returns a list of lines and contains compares whole entries, so the message must match
    // exactly, including the two spaces before the empty path.
    QVERIFY(capture.take().contains(QStringLiteral("error opening file:  \"\"")));
}

void TestSetupFile::loadTwiceOverwritesNameAndKeys()
{
    // The key store writes its numbers in decimal: 305419896 is 0x12345678, the id asked for
    // below, and 1091 is the number of the maker ABC.
    const QString path = writeFile("twice.pro", QJsonDocument(QJsonObject{
        {"name", "first"}, {"description", "d1"}, {"projects", QJsonArray()},
        {"keystore", QJsonObject{{"idKeys", QJsonObject{{"305419896", kKey}}}}}}).toJson());
    SetupData setup;
    setup.load(path);
    QCOMPARE(setup.name(), QStringLiteral("first"));

    writeFile("twice.pro", QJsonDocument(QJsonObject{
        {"name", "second"}, {"description", "d2"}, {"projects", QJsonArray()},
        {"keystore", QJsonObject{{"idKeys", QJsonObject{{"305419896", kOtherKey}}},
                                 {"defaultKeys", QJsonObject{{"1091", kKey}}}}}}).toJson());
    // Created between the loads, so the change from "first" to "second" is the one signal it
    // counts.
    QSignalSpy nameChanges(&setup, &SetupData::nameChanged);
    setup.load(path);
    QCOMPARE(setup.name(), QStringLiteral("second"));
    QCOMPARE(setup.description(), QStringLiteral("d2"));
    QCOMPARE(nameChanges.count(), 1);
    QCOMPARE(keyOf(setup, meter("XYZ", 0x12345678)), kOtherKey);
    // The id 11111111 has no key of its own, so the lookup ends at the default key for ABC that
    // the second file brought in.
    QCOMPARE(keyOf(setup, meter("ABC", 0x11111111)), kKey);
}

// The rows range from text that is no JSON, through broken JSON, to valid JSON without a list of
// projects. That list is what makes a file a setup: the settings file is a proper object and is
// refused all the same.
void TestSetupFile::foreignFilesChangeNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("name=setup\nprojects=3\n");
    QTest::newRow("truncated setup") << QByteArray(R"({"name": "cut", "projects": [ {"name": )");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("array") << QByteArray(R"([{"name": "x"}])");
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("settings file") << QByteArray(R"({"language": "de", "theme": 1, "lastProject": "x.pro"})");
    QTest::newRow("projects is no list") << QByteArray(R"({"name": "x", "projects": {"a": 1}})");
}

void TestSetupFile::foreignFilesChangeNothing()
{
    QFETCH(QByteArray, content);
    SetupData setup;
    setup.setName(QStringLiteral("kept"));
    setup.setDescription(QStringLiteral("kept too"));
    setup.loadKeys(writeFile("k.csv", "ABC;" + kKey.toLatin1() + "\n"));

    // A location other than the refused file's, so the check below can tell whether the load moved
    // it.
    setup.setSaveLocation(m_dir.filePath(QStringLiteral("open.pro")));
    const QString path = writeFile("foreign.pro", content);
    LogCapture capture;
    QVERIFY(!setup.load(path));
    QVERIFY2(capture.text().contains(QStringLiteral("not a setup file")), qPrintable(capture.text()));
    // Nothing points at the file, so no save can write over it.
    QCOMPARE(setup.saveLocation(), m_dir.filePath(QStringLiteral("open.pro")));
    QCOMPARE(setup.lastFailure().value("path").toString(), path);
    QVERIFY(!setup.lastFailure().value("problem").toString().isEmpty());
    QCOMPARE(setup.name(), QStringLiteral("kept"));
    QCOMPARE(setup.description(), QStringLiteral("kept too"));
    // The imported line gave only a maker, so any id under ABC finds the key; 1 is as good as
    // another.
    QCOMPARE(keyOf(setup, meter("ABC", 1)), kKey);
}

// Clearing empties the key store but leaves the name and the save location, so a later save
// without a path still goes to the same file. Projects are dropped too, as createAndRemoveProjects
// shows.
void TestSetupFile::clearForgetsKeysOnly()
{
    SetupData setup;
    setup.setName(QStringLiteral("n"));
    setup.setSaveLocation(QStringLiteral("/x/y.pro"));
    setup.loadKeys(writeFile("c.csv", "ABC;" + kKey.toLatin1() + "\n"));
    // Status 1 means that a key was found, 0 that there is none.
    QCOMPARE(setup.keyStore().findKey(meter("ABC", 1)).status, 1);
    setup.clear();
    QCOMPARE(setup.keyStore().findKey(meter("ABC", 1)).status, 0);
    QCOMPARE(setup.name(), QStringLiteral("n"));
    QCOMPARE(setup.saveLocation(), QStringLiteral("/x/y.pro"));
}

void TestSetupFile::loadKeysFromAnAbsolutePath()
{
    // A POSIX path keeps its leading "/": stripping it would read a relative path.
    const QString path = writeFile("abs.csv", "12345678;" + kKey.toLatin1() + "\n");
    // Makes sure the temporary folder gave an absolute path, without which the test would prove
    // nothing.
    QVERIFY(path.startsWith(QLatin1Char('/')));
    SetupData setup;
    setup.loadKeys(path);
    QCOMPARE(keyOf(setup, meter("XYZ", 0x12345678)), kKey);
}

// Each row has two expected texts: the reason written to the log and the problem code that
// lastFailure returns.
void TestSetupFile::refusedSetupFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("problem");
    QTest::newRow("folder") << "folder" << "a folder, not a regular file" << FileProblem::NotAFile;
    QTest::newRow("fifo") << "fifo" << "a pipe, not a regular file" << FileProblem::NotAFile;
    QTest::newRow("link to an endless device") << "zero" << "a device, not a regular file" << FileProblem::NotAFile;
    QTest::newRow("too large") << "large" << QStringLiteral("file is larger than %1 bytes").arg(kMaxSetupFileSize)
                               << FileProblem::TooLarge;
    QTest::newRow("missing") << "missing" << "No such file or directory" << FileProblem::Missing;
}

void TestSetupFile::refusedSetupFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, logged);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.pro"));
    if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "fifo") {
        // Opening a pipe for reading normally waits until someone writes to it. Nobody does here,
        // so the load has to find out what it is before it opens it, or the test would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "zero") {
        // The device never reports an end, so reading it to the end would not finish. The entry
        // itself is a link, so the refusal has to depend on the target.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == "large") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"name": "big", "projects": []})");
        // One byte over the limit is enough. Growing the file with resize avoids writing all that
        // data.
        QVERIFY(file.resize(kMaxSetupFileSize + 1));
    }
    SetupData setup;
    setup.setName(QStringLiteral("kept"));
    LogCapture capture;
    QVERIFY(!setup.load(path));
    // The kind "missing" has no branch above: nothing is created and the path leads nowhere.
    QVERIFY2(capture.text().contains(logged), qPrintable(capture.text()));
    QCOMPARE(setup.name(), QStringLiteral("kept"));
    QCOMPARE(setup.saveLocation(), QString());
    QCOMPARE(setup.lastFailure().value("problem").toString(), problem);
}

void TestSetupFile::failedSaveAsKeepsTheSaveLocation()
{
    SetupData setup;
    setup.createProject(QStringLiteral("Haus 7"), QString());
    const QString saved = m_dir.filePath(QStringLiteral("saved.pro"));
    QVERIFY(setup.save(saved));
    QSignalSpy locationChanges(&setup, &SetupData::saveLocationChanged);

    // The folder "gone" does not exist, so the file cannot be created there.
    const QString unwritable = m_dir.filePath(QStringLiteral("gone/elsewhere.pro"));
    QVERIFY(!setup.save(unwritable));
    // The location moves only after a successful write. Otherwise the next save without a path
    // would go to the place that has just failed.
    QCOMPARE(setup.saveLocation(), saved);
    QCOMPARE(locationChanges.count(), 0);
    QCOMPARE(setup.lastFailure().value("path").toString(), unwritable);
    QCOMPARE(setup.lastFailure().value("problem").toString(), QStringLiteral("fileProblemFolderMissing"));

    // The next save that works says nothing is wrong any more.
    QVERIFY(setup.save());
    QCOMPARE(setup.lastFailure().value("problem").toString(), QString());
}

void TestSetupFile::openReplacesOnlyWithAProject()
{
    SetupData setup;
    setup.createProject(QStringLiteral("open one"), QString());
    const QString open = m_dir.filePath(QStringLiteral("open.pro"));
    QVERIFY(setup.save(open));

    QJSEngine engine;
    engine.globalObject().setProperty(QStringLiteral("calls"), 0);
    // The parentheses make the script an expression, so evaluate returns the function itself. Each
    // call adds one to the global counter, which shows whether open ran the callback.
    const QJSValue count = engine.evaluate(QStringLiteral("(function() { calls += 1 })"));
    // The file breaks off inside a key, so it is no valid JSON, and the open project must survive
    // the attempt.
    const QString cut = writeFile("cut.pro", R"({"name": "site", "keystore": {"idKeys": {"305419896": "00)");
    QVERIFY(!setup.open(cut, count));
    QCOMPARE(engine.globalObject().property(QStringLiteral("calls")).toInt(), 0);
    QCOMPARE(setup.projectsCount(), 1);
    QCOMPARE(setup.saveLocation(), open);
    QCOMPARE(setup.lastFailure().value("problem").toString(), QStringLiteral("fileProblemNotJson"));

    SetupData other;
    other.createProject(QStringLiteral("a"), QString());
    other.createProject(QStringLiteral("b"), QString());
    const QString good = m_dir.filePath(QStringLiteral("good.pro"));
    QVERIFY(other.save(good));
    QVERIFY(setup.open(good, count));
    QCOMPARE(engine.globalObject().property(QStringLiteral("calls")).toInt(), 1);
    // The setup held one project and the file two. Two and not three shows that open replaces,
    // where load would have added.
    QCOMPARE(setup.projectsCount(), 2);
    QCOMPARE(setup.saveLocation(), good);
}

// The channel card counts a project when its row arrives and again on each change of its bus:
// an opened project must arrive filled, and fill no further.
void TestSetupFile::openedProjectJoinsTheListComplete()
{
    // Three gateways with five meters each make the 15 expected below. The ids end in 0 to 4, 10
    // to 14 and 20 to 24 added to the base, so no two meters share an address.
    SetupData saved;
    saved.createProject(QStringLiteral("site"), QString());
    GuiMbus* bus = saved.projects().first()->mbus();
    for (int g = 0; g < 3; ++g) {
        GuiGateway* gateway = bus->findOrCreateGateway(0x3601455812345670ull + g);
        for (int m = 0; m < 5; ++m)
            gateway->createMeter(meter("ABC", 0x20000000 + g * 10 + m));
    }
    const QString path = m_dir.filePath(QStringLiteral("complete.pro"));
    QVERIFY(saved.save(path));

    SetupData setup;
    // Starts at -1 so that a row that never arrived can be told from a project that arrived empty.
    int metersOnArrival = -1;
    int busChangesAfterArrival = 0;
    connect(setup.getProjectsModel(), &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex&, int first, int) {
        auto* project = qobject_cast<ProjectData*>(
            setup.getProjectsModel()->index(first, 0).data(257).value<QObject*>());
        // A failing QVERIFY leaves only this lambda, but Qt Test still records the failure. The
        // return also keeps a null project from being used below.
        QVERIFY(project);
        metersOnArrival = project->countMeters();
        // Connected only once the row is there, so it counts what happens to the bus after
        // arrival; filling it before that goes unnoticed.
        connect(project->mbus(), &GuiMbus::gatewaysChanged, this, [&] { ++busChangesAfterArrival; });
    });
    LogCapture quiet;
    QVERIFY(setup.open(path));
    QCOMPARE(metersOnArrival, 15);
    QCOMPARE(busChangesAfterArrival, 0);
    QCOMPARE(setup.projects().first()->countGateways(), 3);
}

// Where the key is kept makes no difference, in the store or in a meter's own field: either
// narrows the file to its owner. Without a key the file keeps the 0644 it had.
void TestSetupFile::savedKeysAreOwnerOnly_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("mode");
    QTest::newRow("key store") << "store" << 0600;
    QTest::newRow("key typed for a meter") << "meter" << 0600;
    QTest::newRow("no key") << "none" << 0644;
}

void TestSetupFile::savedKeysAreOwnerOnly()
{
    QFETCH(QString, keys);
    QFETCH(int, mode);
    const QString path = writeFile(QStringLiteral("shared-%1.pro").arg(keys), R"({"projects": []})");
    // The mode of a new file depends on the umask, so it is set explicitly to have a known
    // starting point.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    SetupData setup;
    QVERIFY(setup.load(path));
    // Project, gateway and meter are created in every row, so the rows differ only in the key.
    setup.createProject(QStringLiteral("p"), QString());
    GuiGateway* gateway = setup.projects().at(0)->mbus()->findOrCreateGateway(0x3601455831400101ull);
    GuiMeter* water = gateway->createMeter(meter("ABC", 0x12345678));
    if (keys == "store")
        setup.loadKeys(writeFile("k.csv", "ABC;" + kKey.toLatin1() + "\n"));
    else if (keys == "meter")
        water->key()->setValue(kKey);
    // No path is given: the load above made this file the save location, so the save replaces the
    // file whose mode was set.
    QVERIFY(setup.save());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), mode);
}

void TestSetupFile::modifiedFollowsWhatWasSavedOrOpened()
{
    SetupData setup;
    // checkModified compares at once and returns the result, while modified returns the state
    // noted last. A new setup counts as unmodified.
    QVERIFY(!setup.checkModified());
    setup.createProject(QStringLiteral("Haus 7"), QString());
    QVERIFY(setup.checkModified());

    const QString path = m_dir.filePath(QStringLiteral("tracked.pro"));
    QVERIFY(setup.save(path));
    // The save itself resets the noted state, with no check needed in between.
    QVERIFY(!setup.modified());
    QVERIFY(!setup.checkModified());

    // A change undone is no change.
    ProjectData* project = setup.projects().at(0);
    project->setName(QStringLiteral("Haus 8"));
    QVERIFY(setup.checkModified());
    project->setName(QStringLiteral("Haus 7"));
    // The comparison is with the content last saved, not with a count of edits: from Haus 7 to
    // Haus 8 and back leaves no difference.
    QVERIFY(!setup.checkModified());

    // A meter's key, a gateway, the store: each is a change.
    GuiGateway* gateway = project->mbus()->findOrCreateGateway(0x3601455831400101ull);
    QVERIFY(setup.checkModified());
    // Saving after each step gives the next one a fresh starting point, so each check can only
    // react to its own change.
    QVERIFY(setup.save());
    gateway->createMeter(meter("ABC", 0x12345678))->key()->setValue(kKey);
    QVERIFY(setup.checkModified());
    QVERIFY(setup.save());
    setup.loadKeys(writeFile("k.csv", "DEF;" + kKey.toLatin1() + "\n"));
    QVERIFY(setup.checkModified());

    // Opened again: what the file holds is unmodified; so is what clearing leaves.
    QVERIFY(setup.open(path));
    QVERIFY(!setup.checkModified());
    setup.createProject(QStringLiteral("more"), QString());
    setup.clear();
    QVERIFY(!setup.checkModified());
}

void TestSetupFile::modifiedFollowsChangesAfterAQuietMoment()
{
    SetupData setup;
    QSignalSpy modifiedChanges(&setup, &SetupData::modifiedChanged);
    setup.createProject(QStringLiteral("Haus 7"), QString());
    // Creating the project does not set the state straight away. The check runs later from the
    // event loop, which QTRY_VERIFY keeps going while it waits.
    QVERIFY(!setup.modified());
    QTRY_VERIFY(setup.modified());
    QCOMPARE(modifiedChanges.count(), 1);
    QVERIFY(setup.save(m_dir.filePath(QStringLiteral("quiet.pro"))));
    QVERIFY(!setup.modified());

    // Bus work ends with the bus going idle; what it changed is then noticed.
    GuiMbus* bus = setup.projects().at(0)->mbus();
    // The change happens while the bus is marked as busy, and going idle again is what lets the
    // check take place.
    bus->setIdle(false);
    bus->findOrCreateGateway(0x3601455831400101ull)->setFirmwareVersion(QStringLiteral("1.4"));
    bus->setIdle(true);
    QTRY_VERIFY(setup.modified());
    // Three changes in all: true after the project was created, false through the save and true
    // again after the bus work.
    QCOMPARE(modifiedChanges.count(), 3);
}

// QTRY_VERIFY needs an application object for its event loop, and a QCoreApplication without a GUI
// provides it.
QTEST_GUILESS_MAIN(TestSetupFile)
#include "tst_setupfile.moc"
