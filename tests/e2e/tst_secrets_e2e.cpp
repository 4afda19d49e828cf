// Keys end to end: one typed into a meter, one imported from a key file, both written to the
// simulated gateway through the real pty, the project saved and the device list exported. Keys
// are tried on the meters' own telegrams too: the store's key that opens one, a wrong one from
// the key file, and a wrong one typed into the key check. No output but the project file
// (which holds them by design, owner-only) may show a key: not the log file, the log panel,
// standard error, the CSV, the key check's lines, or the command line's key verification
// (JSON and its log) and report, in any hexadecimal form, not even a 4-byte run of one.
#include "QuickSettings.h"
#include "app/BackendService.h"
#include "app/LogSink.h"
#include "app/StringListModel.h"
#include "app/TaveloApplicationSettings.h"
#include "commissioning/KeyCheck.h"
#include "project/KeyStore.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"
#include "sim/SimLine.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <QFile>
#include <QProcess>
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
// Meter 3's own key, and the wrong one the key file has for it.
const Key kThirdKey{0x51, 0xA8, 0x0E, 0xC7, 0x93, 0x2B, 0xF4, 0x6D, 0x18, 0xB5, 0x7A, 0xE2, 0x3C, 0x99, 0x05, 0xD0};
const Key kWrongKey{0xE3, 0x2F, 0x86, 0x1B, 0xCA, 0x54, 0x0D, 0x97, 0x7E, 0xA1, 0x38, 0xF6, 0x62, 0x0C, 0xBD, 0x45};
// Typed into the key check for meter 3; it does not open its telegram either.
const Key kTriedKey{0x2A, 0xD7, 0x45, 0x9E, 0x13, 0xC0, 0x6B, 0xF8, 0x81, 0x3D, 0xE6, 0x57, 0xA4, 0x0F, 0x92, 0x1E};
const std::array<const Key*, 5> kAllKeys{&kTypedKey, &kImportedKey, &kThirdKey, &kWrongKey, &kTriedKey};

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
    // taveloconf-cli on the saved project; standard output and error together.
    QString cli(const QStringList& args, int* exitCode);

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
    for (const Key* key : kAllKeys) {
        for (const QString& form : revealingForms(*key))
            QVERIFY2(!text.contains(form, Qt::CaseInsensitive), qPrintable(where + QStringLiteral(" shows ") + form));
    }
}

QString TestSecretsE2E::cli(const QStringList& args, int* exitCode)
{
    QProcess process;
    process.start(QStringLiteral(TAVELO_CLI), args);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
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
    // The meters send their telegrams encrypted with their own keys.
    for (int i = 1; i < 4; ++i) {
        SimMeter m;
        m.address = meterAddress(i);
        m.intervalSeconds = 60;
        m.phaseSeconds = 10;
        m.encrypted = true;
        m.key = i == 1 ? kTypedKey : i == 2 ? kImportedKey : kThirdKey;
        m.records = {0x04, 0x13, 0x78, 0x56, 0x34, 0x12};
        line.addMeter(m);
        line.addLink({m.address, kGateway, -60});
    }
    line.clearJournal();

    SetupData setup;
    BackendHooks::setKeyLookup([&setup](MbusSecondaryAddress address) { return setup.keyStore().findKey(address); });
    const QString keyFile = work.filePath(QStringLiteral("keys.csv"));
    {
        QFile file(keyFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("ABC;50040002;%1\nABC;50040003;%2\n").arg(keyText(kImportedKey).toLower(), keyText(kWrongKey)).toUtf8());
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
    GuiMeter* third = gateway->findMeter(meterAddress(3));
    QVERIFY(typed && imported && third);
    QCOMPARE(imported->key()->value().toUpper(), keyText(kImportedKey)); // from the key store

    typed->key()->setValue(keyText(kTypedKey).toLower());
    int applied = 0;
    for (GuiMeter* meter : {typed, imported, third}) {
        meter->doWhitelist()->setValue(true);
        meter->apply([&applied](bool ok) { applied += ok ? 1 : 100; });
    }
    QTRY_COMPARE_WITH_TIMEOUT(applied, 3, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(typed->keyIsSet() && imported->keyIsSet() && third->keyIsSet(), kWait);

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

    // The gateway loses the imported key: the store's key opens the telegram it forwards. Meter
    // 3's key from the file is wrong: it is tried, found wrong, and so is a key typed for it.
    QVERIFY(line.updateGateway(kGateway, [](SimGateway& sim) { sim.whitelist[1].key[0] ^= 0xFF; }));
    line.advanceTime(70);
    for (GuiMeter* meter : {typed, imported, third}) {
        meter->setReceivedMessage(false);
        meter->testConnection();
    }
    QTRY_VERIFY_WITH_TIMEOUT(typed->receivedMessage() && imported->receivedMessage() && third->receivedMessage(), kWait);
    QVERIFY(typed->couldDecrypt());
    QCOMPARE(imported->storeKeyProof(), int(GuiMeter::StoreKeyOpens));
    QCOMPARE(third->storeKeyProof(), int(GuiMeter::StoreKeyDoesNotOpen));
    KeyCheck check;
    check.setSetup(&setup);
    check.setBus(bus);
    QCOMPARE(check.count(), 2);
    QStringList checkLines;
    for (int row = 0; row < check.count(); ++row) {
        for (int role : check.roleNames().keys())
            checkLines << check.index(row).data(role).toString();
        if (check.index(row).data(KeyCheck::ProofRole).toInt() == KeyCheck::ProofDoesNotOpen)
            QCOMPARE(check.replaceKey(row, keyText(kTriedKey)), int(KeyCheck::ReplacementDoesNotOpen));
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

    // The command line tries the store's keys on the line as well, and writes the report.
    bus->disconnect();
    int exitCode = -1;
    const QString verified = cli({QStringLiteral("--json"), QStringLiteral("--verbose"), QStringLiteral("verify-keys"),
                                  project, QStringLiteral("House")},
                                 &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(verified));
    QVERIFY(verified.contains(QLatin1String("\"verdict\": \"proven\"")) && verified.contains(QLatin1String("\"verdict\": \"wrong\"")));
    QVERIFY(verified.contains(QLatin1String("device key ABC 50040003")));
    const QString pdf = work.filePath(QStringLiteral("house.pdf"));
    const QString reported = cli({QStringLiteral("report"), project, QStringLiteral("House"), pdf}, &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(reported));
    findNoKey(QStringLiteral("verify-keys"), verified);
    findNoKey(QStringLiteral("report"), fileText(work.filePath(QStringLiteral("house.html"))));
    QCOMPARE(bus->connect(), 0);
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
    findNoKey(QStringLiteral("key check"), checkLines.join(QLatin1Char('\n')));
    QVERIFY(logText.contains(QLatin1String("does not open its telegram")));
    {
        std::lock_guard<std::mutex> lock(g_panelMutex);
        findNoKey(QStringLiteral("log panel"), g_panelLines.join(QLatin1Char('\n')));
    }
    findNoKey(QStringLiteral("log panel model"), BackendService::instance()->logModel()->stringList().join(QLatin1Char('\n')));
    BackendHooks::setKeyLookup(nullptr);
}

QTEST_MAIN(TestSecretsE2E)
#include "tst_secrets_e2e.moc"
