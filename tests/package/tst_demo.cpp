// The run command's demo (scripts/run-demo.sh on this build): the simulator and TaveloConf on
// the demo's own Documents folder, the simulator stopped when TaveloConf ends, a plain message
// without a display, and demo keys that fit the simulated meters.
#include "project/KeyFileImport.h"
#include "project/KeyStore.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"
#include "viewmodel/GuiMbus.h"
#include "sim/SimLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// exitCode stays -1 unless the process ended by itself, so a crash or a run that had to be killed
// cannot pass for an exit code of the script.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run runDemo(const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("bash"), {QStringLiteral(TAVELO_SOURCE_DIR "/scripts/run-demo.sh"),
                                           QStringLiteral(TAVELO_BUILD_DIR)});
    Run result;
    // Two minutes at most. After a kill the second wait lets the process end, so that its status
    // and remaining output can be collected below.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// A file that cannot be opened reads as empty, so a missing journal or log fails the comparison
// that looks for text in it.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}

// Each test starts from init(), which lays out a temporary home with settings of the user's own, a
// separate demo folder and a path for the simulated line. The tests add to that environment what
// they need, run the script or the program as a child process, and judge it by its output and the
// files left behind.
class TestDemo : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void withoutDisplay();
    void demoOnItsOwnFolder();
    void demoKeysFitTheSimulatedMeters();
    void guidedRoundLeavesTheUsersOwnSetupAlone();

private:
    // Replaced in init(), which deletes the folder of the test before.
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcessEnvironment m_environment;
    QString m_home;
    QString m_demo;
    QString m_link;
};

void TestDemo::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_home = m_dir->filePath(QStringLiteral("home"));
    m_demo = m_dir->filePath(QStringLiteral("demo"));
    m_link = m_dir->filePath(QStringLiteral("line"));
    // The user's own settings, which the demo must leave alone.
    QVERIFY(QDir().mkpath(m_home + QStringLiteral("/Documents/tavelo")));
    QFile own(m_home + QStringLiteral("/Documents/tavelo/settings.json"));
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.write("{\"language\": \"de\", \"lastProject\": \"/elsewhere/own.pro\"}\n");
    // Closed here so that the text is on disk before a child process or readAll looks at it.
    own.close();

    // Starts from the real environment so that bash and the libraries are found, then turns home,
    // demo folder and line to the temporary directory, away from the real user's files.
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("HOME"), m_home);
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
    m_environment.insert(QStringLiteral("TAVELO_DEMO_DIR"), m_demo);
    m_environment.insert(QStringLiteral("TAVELO_SIM_LINK"), m_link);
    // Without these three a child process finds no screen, even when the tests run on a desktop.
    // Tests that need a window choose the offscreen platform themselves.
    m_environment.remove(QStringLiteral("DISPLAY"));
    m_environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
}

void TestDemo::withoutDisplay()
{
    const Run run = runDemo(m_environment);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("no display")), qPrintable(run.err));
    QVERIFY(run.err.contains(QStringLiteral("xvfb-run -a")));
    // Said before anything started: no platform error, no simulator.
    QVERIFY(!run.err.contains(QStringLiteral("qt.qpa")));
    // The simulator's journal is its first trace, so its absence shows that the script stopped
    // before starting it.
    QVERIFY(!QFileInfo::exists(m_demo + QStringLiteral("/sim.log")));
}

void TestDemo::demoOnItsOwnFolder()
{
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // The probe ends the program at its first frame. Without it the window would stay open and
    // runDemo would run into its time limit.
    m_environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TAVELO_PROBE));
    const QByteArray ownSettings = readAll(m_home + QStringLiteral("/Documents/tavelo/settings.json"));

    const Run run = runDemo(m_environment);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err.right(3000)));
    QVERIFY2(run.out.contains(QStringLiteral("probe: frame mainWindow")), qPrintable(run.out));

    // The simulator served the built-in building and stopped with TaveloConf, taking its link.
    const QString journal = QString::fromUtf8(readAll(m_demo + QStringLiteral("/sim.log")));
    QVERIFY2(journal.contains(QStringLiteral("serving 3 gateways and 45 meters")), qPrintable(journal));
    // Signal 15 is SIGTERM: the simulator was told to stop and could still write its last line. A
    // killed one would leave the journal without it.
    QVERIFY2(journal.trimmed().endsWith(QStringLiteral("stopped (signal 15)")), qPrintable(journal.right(500)));
    // exists() follows a link and would also be false for one left dangling, so the link itself is
    // asked for.
    QVERIFY(!QFileInfo(m_link).isSymLink());

    // Settings and log in the demo's Documents folder, the keys beside them; the user's own
    // Documents folder is as it was.
    QVERIFY(readAll(m_demo + QStringLiteral("/Documents/tavelo/log.txt")).contains("starting"));
    QCOMPARE(readAll(m_demo + QStringLiteral("/Documents/demo-keys.csv")),
             readAll(QStringLiteral(TAVELO_SOURCE_DIR "/sim/scenarios/default-keys.csv")));
    QCOMPARE(readAll(m_home + QStringLiteral("/Documents/tavelo/settings.json")), ownSettings);
    // Equal settings are not enough: a log written beside them would also mean that the demo had
    // used the user's folder.
    QCOMPARE(QDir(m_home + QStringLiteral("/Documents/tavelo")).entryList(QDir::Files), QStringList{QStringLiteral("settings.json")});

    // The demo project is the one TaveloConf reopens, and its one channel is on the simulated
    // line at the demo's rate.
    const QString project = m_demo + QStringLiteral("/Documents/TaveloConf Demo.pro");
    // The path in lastProject must match the project file exactly, since that is what the program
    // reopens.
    const QJsonObject demoSettings = QJsonDocument::fromJson(readAll(m_demo + QStringLiteral("/Documents/tavelo/settings.json"))).object();
    QCOMPARE(demoSettings.value(QStringLiteral("lastProject")).toString(), project);
    SetupData setup;
    setup.load(project);
    QCOMPARE(setup.name(), QStringLiteral("TaveloConf Demo"));
    QCOMPARE(setup.projects().size(), 1);
    const ProjectData* channel = setup.projects().first();
    QCOMPARE(channel->name(), QStringLiteral("Demo building"));
    QCOMPARE(channel->mbus()->port(), m_link);
    QCOMPARE(channel->mbus()->baud(), 2400);
}

// Checks the key file against the built-in scenario directly, without starting a process: every
// encrypted meter must find its own key, and every other meter must find none.
void TestDemo::demoKeysFitTheSimulatedMeters()
{
    KeyStore store;
    importKeyFile(store, QStringLiteral(TAVELO_SOURCE_DIR "/sim/scenarios/default-keys.csv"));
    sim::SimLine line;
    std::string error;
    QVERIFY2(line.loadDefaultScenario(&error), error.c_str());
    int encrypted = 0;
    for (const sim::SimMeter& meter : line.meters()) {
        const MbusResult<std::string> found = store.findKey(meter.address);
        if (!meter.encrypted) {
            QCOMPARE(found.status, 0);
            continue;
        }
        ++encrypted;
        QCOMPARE(found.status, 1);
        // The simulator holds the key as raw bytes, the store as hex text. Both are brought to
        // upper case, so the spelling in the file does not matter.
        const QByteArray key(reinterpret_cast<const char*>(meter.key.data()), int(meter.key.size()));
        QCOMPARE(QString::fromStdString(found.value).toUpper(), QString::fromLatin1(key.toHex().toUpper()));
    }
    // Without this count the loop would also pass if the scenario had no encrypted meters at all.
    QCOMPARE(encrypted, 12);
}

void TestDemo::guidedRoundLeavesTheUsersOwnSetupAlone()
{
    // The round preloaded into a TaveloConf on the user's own settings, not the demo's.
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    m_environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TAVELO_TOUR));
    const QString shots = m_dir->filePath(QStringLiteral("shots"));
    m_environment.insert(QStringLiteral("TAVELO_TOUR_DIR"), shots);
    const QByteArray ownSettings = readAll(m_home + QStringLiteral("/Documents/tavelo/settings.json"));

    QProcess app;
    app.setProcessEnvironment(m_environment);
    // Started directly, not through the script, so the program works on the Documents folder under
    // the test's home.
    app.start(QStringLiteral(TAVELO_BUILD_DIR "/src/main/taveloconf"), QStringList());
    QVERIFY(app.waitForStarted(10000));
    QString out;
    // The condition is evaluated again and again, and each read empties the process's buffer.
    // Adding to out keeps the earlier pieces, so a marker split over two reads is still found.
    QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromLocal8Bit(app.readAllStandardOutput())).contains(QStringLiteral("tour: ")), 60000);
    // The test does not rely on the program ending by itself; it stops it once the round has
    // spoken.
    app.kill();
    app.waitForFinished(10000);
    QVERIFY2(out.contains(QStringLiteral("tour: not the demo's folder")), qPrintable(out));
    QVERIFY(!out.contains(QStringLiteral("tour: picture")));
    // No folder for pictures either: the round gave up before creating anything.
    QVERIFY(!QFileInfo::exists(shots));
    QCOMPARE(readAll(m_home + QStringLiteral("/Documents/tavelo/settings.json")), ownSettings);
}

// A core application is enough here: QProcess works with it, and the windows belong to the child
// processes.
QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
