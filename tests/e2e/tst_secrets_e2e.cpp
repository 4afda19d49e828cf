// Keys end to end: one typed into a meter, one imported from a key file, both written to the
// simulated gateway through the real pty, the project saved and the device list exported. No
// output but the project file (which holds them by design, owner-only) may show a key: not the
// log file, the log panel, standard error or the CSV, in any hexadecimal form, not even a
// 4-byte run of one.
#include "QuickSettings.h"
#include "app/BackendService.h"
#include "app/LogSink.h"
#include "app/StringListModel.h"
#include "app/TaveloApplicationSettings.h"
#include "project/KeyStore.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"
#include "sim/SimLine.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sim;

namespace {
const int kWait = 30000;
const SimAddress kGateway = simGatewayAddress(31400301);
using Key = std::array<std::uint8_t, 16>;
const Key kTypedKey{0x3A, 0x7F, 0xC2, 0x91, 0x5B, 0xE4, 0x08, 0xD6, 0x1C, 0x93, 0xAF, 0x62, 0x47, 0xB8, 0xE5, 0x2D};
const Key kImportedKey{0x9C, 0x14, 0xE7, 0x5A, 0x36, 0xD1, 0x8B, 0xF0, 0x27, 0x6E, 0xA9, 0x43, 0xC5, 0x0B, 0x72, 0xDF};

SimAddress meterAddress(int i)
{
    return simAddress(static_cast<std::uint32_t>(50040000 + i), "ABC", 0x01, 0x07);
}

QString hex(const std::uint8_t* bytes, int count, const QString& separator)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts << QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(separator);
}

QString keyText(const Key& key)
{
    return hex(key.data(), 16, QString());
}

// Every form in which a key, or a piece of it that gives part of it away, could show.
QStringList revealingForms(const Key& key)
{
    QStringList forms{keyText(key), hex(key.data(), 16, QStringLiteral(" "))};
    for (int i = 0; i + 4 <= 16; ++i)
        forms << hex(key.data() + i, 4, QString()) << hex(key.data() + i, 4, QStringLiteral(" "));
    return forms;
}

bool frameCarries(const std::vector<std::uint8_t>& frame, const Key& key)
{
    return std::search(frame.begin(), frame.end(), key.begin(), key.end()) != frame.end();
}

QString fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

std::mutex g_panelMutex;
QStringList g_panelLines;
}

class TestSecretsE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void keysNeverShow_data();
    void keysNeverShow();

private:
    void findNoKey(const QString& where, const QString& text);

    QTemporaryDir home;
    QTemporaryDir work;
    SimLine line;
    e2e::QuickSettings settings;
    QtMessageHandler previousHandler = nullptr;
    int savedStderr = -1;
    QString stderrPath;
};

void TestSecretsE2E::initTestCase()
{
    QVERIFY(home.isValid() && work.isValid());
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    // Everything the program writes to standard error goes to a file for the search.
    stderrPath = work.filePath(QStringLiteral("stderr.txt"));
    std::fflush(stderr);
    savedStderr = ::dup(STDERR_FILENO);
    const int fd = ::open(QFile::encodeName(stderrPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(savedStderr >= 0 && fd >= 0);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);

    QObject::connect(BackendService::instance(), &BackendService::newLogEntry, [](const QString& entry) {
        std::lock_guard<std::mutex> lock(g_panelMutex);
        g_panelLines << entry;
    });
    QVERIFY(LogSink::instance().open());
    previousHandler = qInstallMessageHandler(LogSink::messageHandler);

    QVERIFY2(!line.start().empty(), line.lastError().c_str());
}

void TestSecretsE2E::cleanupTestCase()
{
    BackendHooks::setKeyLookup(nullptr);
    line.stop();
    qInstallMessageHandler(previousHandler);
    LogSink::instance().close();
    if (savedStderr >= 0) {
        std::fflush(stderr);
        ::dup2(savedStderr, STDERR_FILENO);
        ::close(savedStderr);
    }
}

void TestSecretsE2E::findNoKey(const QString& where, const QString& text)
{
    QVERIFY2(!text.isEmpty(), qPrintable(where + QStringLiteral(" is empty: nothing was searched")));
    for (const Key* key : {&kTypedKey, &kImportedKey}) {
        for (const QString& form : revealingForms(*key))
            QVERIFY2(!text.contains(form, Qt::CaseInsensitive), qPrintable(where + QStringLiteral(" shows ") + form));
    }
}

void TestSecretsE2E::keysNeverShow_data()
{
    QTest::addColumn<bool>("echo");
    QTest::newRow("clean line") << false;
    // The converter hands every frame back with one byte spoilt: chunks that are no frames.
    QTest::newRow("echoing line") << true;
}

void TestSecretsE2E::keysNeverShow()
{
    QFETCH(bool, echo);
    line.clear();
    line.clearFailures();
    SimGateway g;
    g.address = kGateway;
    g.firmware = "1.10.0";
    for (int i = 0; i < 4; ++i)
        g.radioScanList.push_back({meterAddress(i), std::int8_t(-60 - i), true, 0.0});
    line.addGateway(g);
    line.clearJournal();

    SetupData setup;
    BackendHooks::setKeyLookup([&setup](MbusSecondaryAddress address) { return setup.keyStore().findKey(address); });
    const QString keyFile = work.filePath(QStringLiteral("keys.csv"));
    {
        QFile file(keyFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("ABC;50040002;%1\n").arg(keyText(kImportedKey).toLower()).toUtf8());
    }
    setup.loadKeys(keyFile);
    setup.createProject(QStringLiteral("House"), QStringLiteral("keys"));
    GuiMbus* bus = setup.projects().first()->mbus();
    bus->setPort(QString::fromStdString(line.devicePath()));
    bus->setBaud(9600);
    QCOMPARE(bus->connect(), 0);

    GuiGateway* gateway = bus->findOrCreateGateway(kGateway);
    bool refreshed = false;
    gateway->refreshWithCallback([&](bool ok) { refreshed = ok; });
    QTRY_VERIFY_WITH_TIMEOUT(refreshed, kWait);
    GuiMeter* typed = gateway->findMeter(meterAddress(1));
    GuiMeter* imported = gateway->findMeter(meterAddress(2));
    QVERIFY(typed && imported);
    QCOMPARE(imported->key()->value().toUpper(), keyText(kImportedKey)); // from the key store

    typed->key()->setValue(keyText(kTypedKey).toLower());
    int applied = 0;
    for (GuiMeter* meter : {typed, imported}) {
        meter->doWhitelist()->setValue(true);
        meter->apply([&applied](bool ok) { applied += ok ? 1 : 100; });
    }
    QTRY_COMPARE_WITH_TIMEOUT(applied, 2, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(typed->keyIsSet() && imported->keyIsSet(), kWait);

    if (echo) {
        SimFailure failure;
        failure.kind = SimFailureKind::Echo;
        line.setLineFailure(failure);
        int answered = 0;
        for (GuiMeter* meter : {typed, imported})
            gateway->setKey(meter->secondaryAddress(), meter->key()->value(), [&answered](MbusResult<void*>) { ++answered; });
        QTRY_COMPARE_WITH_TIMEOUT(answered, 2, kWait);
        line.clearFailures();
    }
    // The keys did travel: the search below is not on a line that never carried them.
    bool typedSent = false;
    bool importedSent = false;
    for (const SimJournalEvent& e : line.journal()) {
        typedSent = typedSent || (e.kind == SimJournalEvent::Kind::MasterFrame && frameCarries(e.bytes, kTypedKey));
        importedSent = importedSent || (e.kind == SimJournalEvent::Kind::MasterFrame && frameCarries(e.bytes, kImportedKey));
    }
    QVERIFY(typedSent && importedSent);

    // The project file holds the keys, so it is its owner's alone.
    const QString project = work.filePath(QStringLiteral("house.pro"));
    QVERIFY(setup.save(project));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(project).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0600);
    QVERIFY(fileText(project).contains(keyText(kImportedKey), Qt::CaseInsensitive));
    QFile::remove(project); // the next row saves a fresh one

    const QString csv = work.filePath(QStringLiteral("devices.csv"));
    bus->exportAsCSV(csv);
    bus->disconnect();
    QCoreApplication::processEvents(); // the log panel takes its lines queued
    std::fflush(stderr);

    const QString logText = fileText(LogSink::instance().path());
    QVERIFY(logText.contains(QLatin1String("sending:"))); // the frames themselves were logged
    findNoKey(QStringLiteral("log file"), logText);
    findNoKey(QStringLiteral("standard error"), fileText(stderrPath));
    findNoKey(QStringLiteral("CSV export"), fileText(csv));
    {
        std::lock_guard<std::mutex> lock(g_panelMutex);
        findNoKey(QStringLiteral("log panel"), g_panelLines.join(QLatin1Char('\n')));
    }
    findNoKey(QStringLiteral("log panel model"), BackendService::instance()->logModel()->stringList().join(QLatin1Char('\n')));
    BackendHooks::setKeyLookup(nullptr);
}

QTEST_MAIN(TestSecretsE2E)
#include "tst_secrets_e2e.moc"
