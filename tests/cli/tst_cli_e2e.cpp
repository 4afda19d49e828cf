// taveloconf-cli as scripts run it: the binary against the simulated line, on its pty and
// through a level converter on TCP. What each command prints must be what the line holds.
#include "../e2e/LineKnobs.h"
#include "../e2e/SimGateways.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"
#include "sim/SimLine.h"
#include "sim/SimTcpBridge.h"
#include "viewmodel/GuiMbus.h"

#include <QtTest>

#include <set>

using namespace sim;

namespace {

// The channel name init() puts into the project. refused_data() writes the same name out in its
// arguments and in an expected message, so a change here has to be made there too.
const QString kChannel = QStringLiteral("Building A");
const QString kScenario = QStringLiteral(TAVELO_TEST_DATA_DIR "/data/line.json");
const QString kKeyFile = QStringLiteral(TAVELO_TEST_DATA_DIR "/data/keys.csv");
// The keys importKeys() and report() search for in what the program prints and writes, in upper
// case because the text searched is upper-cased first. Their order matters: autoconfig() expects
// the second one in the whitelist entry of meter 50010003.
const QStringList kKeys{QStringLiteral("0EB7AF18990BDB98AA9D5C5012BF5EDF"),
                        QStringLiteral("A1B2C3D4E5F60718293A4B5C6D7E8F90")};

// What one run of the program left behind. exitCode stays -1 when the run timed out or crashed, so
// a comparison with an expected code then fails.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // Parses standard output alone. Text that is not a JSON object gives an empty object, whose
    // fields read as their defaults; tests that expect ok to be false therefore ask with
    // toBool(true), so that an absent field does not pass for false.
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

// Keeps the low 32 bits of the address and writes them as eight upper-case hex digits, padded with
// zeros: low bits 0x21400101 give "21400101". This is the form in which the program prints ids, so
// the two can be compared as text.
QString idText(SimAddress address)
{
    return QStringLiteral("%1").arg(quint32(address & 0xFFFFFFFFu), 8, 16, QLatin1Char('0')).toUpper();
}

// As a set, so that comparisons ignore the order in which the program lists the ids. Repeated ids
// fall together, which is why counts are compared separately where they matter.
std::set<QString> ids(const QJsonArray& array)
{
    std::set<QString> set;
    for (const QJsonValue& v : array)
        set.insert(v.toString());
    return set;
}

// A file that cannot be opened reads as empty, the same as a file without content.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around every data row. The
// simulated line is started once and shared; init() puts its scenario and the project file back,
// so a row does not depend on what the one before it wrote. Each test runs the program through
// cli(), then compares its exit code and output with the state of the line and of the project
// file, both of which the test reads for itself.
class TestCliE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void scan_data();
    void scan();
    void importKeys();
    void read_data();
    void read();
    void autoconfig_data();
    void autoconfig();
    void autoconfigDryRunWritesNothing();
    void autoconfigOptionsShapeThePlan();
    void autoconfigWithASilentGatewayWritesNothing();
    void exportCsv();
    void readWithSilentGatewayLeavesProjectAlone();
    void scanNamesTwoDevicesAtOneAddress();
    void refused_data();
    void refused();
    void help();
    void report();
    void reportRefused_data();
    void reportRefused();
    void verifyKeys_data();
    void verifyKeys();
    void verifyKeysOnAnIncompleteLine_data();
    void verifyKeysOnAnIncompleteLine();

private:
    Run cli(const QStringList& args) const;
    // The port of the given kind: the pty itself, or the level converter in front of it.
    QString port(const QString& kind);
    // The line's whitelists and radio scan lists, by gateway id.
    std::map<QString, std::set<QString>> simWhitelists() const;
    // The built-in building on the line, its gateways read into the project, and the keys of
    // keyFileText imported.
    void builtInBuildingWithKeys(const QByteArray& keyFileText);

    // Started once in initTestCase() and used by all tests. The simulator holds the truth the
    // program's output is compared with: its gateways, their whitelists and the journal of what
    // went over the line.
    SimLine line;
    SimTcpBridge bridge;
    // The program's home directory during the tests. init() replaces only site.pro in it; the
    // other files a test writes stay until the end, so tests that check that a file does not exist
    // need a name no other test creates.
    QTemporaryDir home;
    // Path of the project file, set by init() before every row. Data functions run before that,
    // which is why they use placeholders for it.
    QString project;
};

void TestCliE2E::initTestCase()
{
    QVERIFY(home.isValid());
    std::string error;
    // A failure in this function makes Qt Test skip the test functions, so they can rely on a
    // loaded scenario and a running line.
    QVERIFY2(line.loadScenarioFile(kScenario.toStdString(), &error), error.c_str());
    QVERIFY2(!line.start().empty(), line.lastError().c_str());
    // TaveloConf's settings, with the shortest timeouts the engine takes.
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("Documents/tavelo"))));
    // Found by the program because cli() points HOME at the same directory. The file is closed,
    // and so written out, when this function returns, before the first run. It names no language,
    // and report() counts on that when it expects English by default.
    QFile settings(home.filePath(QStringLiteral("Documents/tavelo/settings.json")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"readTimeout": 300, "writeTimeout": 300, "interByteTimeout": 0,
                       "readTimeoutMultiplier": 0, "writeTimeoutMultiplier": 0})");
}

void TestCliE2E::init()
{
    std::string error;
    // Loaded again for every row because tests change the line: autoconfig writes whitelist
    // entries, the twin test adds a device and verifyKeys() loads a different building.
    QVERIFY2(line.loadScenarioFile(kScenario.toStdString(), &error), error.c_str());
    lineknobs::apply(line);
    // A new channel, made and saved by the program's own calls.
    project = home.filePath(QStringLiteral("site.pro"));
    // The path is the same for every row, so the file of the row before goes first, with its
    // gateways and keys. The result is not checked, since on the first row there is nothing to
    // remove.
    QFile::remove(project);
    SetupData setup;
    setup.createProject(kChannel, QStringLiteral("two gateways, four meters"));
    // Port and baud rate are stored in the project, so commands run without --port still reach the
    // simulated line.
    setup.projects().first()->mbus()->setPort(QString::fromStdString(line.devicePath()));
    // The rate comes from the same call as in port() and in the scan tests, so that the program,
    // the converter and the line agree when the knobs change it.
    setup.projects().first()->mbus()->setBaud(lineknobs::baud(9600));
    QVERIFY(setup.save(project));
}

// Qt Test also calls this after a failed row, so a device silenced with setDeviceFailure() answers
// again in the next one. Rows on the pty come through here as well, without having started the
// bridge.
void TestCliE2E::cleanup()
{
    bridge.stop();
    line.clearFailures();
}

// Runs the program once and blocks until it ends. The environment is inherited except for HOME and
// XDG_CONFIG_HOME, which point into the temporary directory, so the settings of the person running
// the tests have no influence. This thread's event loop does not turn while it waits; the
// simulated line and the bridge have to answer without it.
Run TestCliE2E::cli(const QStringList& args) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TAVELO_CLI), args);
    Run run;
    // The limit is 240 seconds times the factor from the knobs. waitForFinished() also returns
    // false when the program could not be started. In both cases the caller gets the untouched
    // Run, with exit code -1 and no output; the second wait lets the killed process end before the
    // QProcess is destroyed.
    if (!process.waitForFinished(240000 * lineknobs::waitFactor(9600))) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // exitCode() means nothing after a crash, so a crash is reported as -1. What the program
    // printed up to then is still kept for the failure message.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Gives the text to pass as a port argument. Whatever is not "serial" goes through the level
// converter, and the bridge started for it runs until cleanup() stops it.
QString TestCliE2E::port(const QString& kind)
{
    if (kind == QLatin1String("serial"))
        return QString::fromStdString(line.devicePath());
    // The converter is asked for port 0 and the number it returns is used, so no fixed port has to
    // be free. A return of 0 means it did not start, and the caller gets an empty string.
    const int tcp = bridge.start(line.devicePath(), 0, lineknobs::baud(9600));
    return tcp ? QStringLiteral("tcp://127.0.0.1:%1").arg(tcp) : QString();
}

// Reads the simulated gateways themselves, so a comparison with it shows what really arrived there
// and not what the program claims to have written.
std::map<QString, std::set<QString>> TestCliE2E::simWhitelists() const
{
    std::map<QString, std::set<QString>> lists;
    for (const SimGateway& g : line.gateways()) {
        // Creates the entry even when the whitelist is empty, so a gateway without meters is found
        // by at() and takes part in before and after comparisons.
        std::set<QString>& list = lists[idText(g.address)];
        for (const SimWhitelistEntry& e : g.whitelist)
            list.insert(idText(e.address));
    }
    return lists;
}

// Also supplies the rows of read(), through read_data().
void TestCliE2E::scan_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("serial") << "serial";
    QTest::newRow("tcp") << "tcp";
}

// Searches the line without a project: port and baud rate come from the arguments alone. --baud is
// given once with its value as the next argument and once with an equals sign, so both spellings
// are covered.
void TestCliE2E::scan()
{
    QFETCH(QString, kind);
    const QString p = port(kind);
    QVERIFY(!p.isEmpty());
    const QString baud = QString::number(lineknobs::baud(9600));
    const Run run = cli({QStringLiteral("--json"), QStringLiteral("scan"), p, QStringLiteral("--baud"), baud});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonObject result = run.json();
    QCOMPARE(result.value(QStringLiteral("ok")).toBool(), true);
    std::set<QString> printed;
    for (const QJsonValue& g : result.value(QStringLiteral("gateways")).toArray())
        printed.insert(g.toObject().value(QStringLiteral("id")).toString());
    std::set<QString> onLine;
    for (const SimGateway& g : line.gateways())
        onLine.insert(idText(g.address));
    // Compared as sets, so a gateway listed twice would not show here; the total in the plain form
    // below covers the number.
    QCOMPARE(printed, onLine);

    // The plain form lists the same gateways, one line each, and a total.
    const Run plain = cli({QStringLiteral("scan"), p, QStringLiteral("--baud=") + baud});
    QCOMPARE(plain.exitCode, 0);
    // The two blanks after the id belong to the check: they make sure the id ends there.
    QVERIFY(plain.out.contains("gateway 21400101  "));
    QVERIFY(plain.out.contains("gateway 51400102  "));
    // With endsWith() the total has to be the last line, including its line end, and it names the
    // port as it was typed.
    QVERIFY(plain.out.endsWith(QStringLiteral("2 gateways found on %1\n").arg(p).toUtf8()));
}

void TestCliE2E::importKeys()
{
    // A project others could read until now: once it holds keys it is its owner's only.
    QVERIFY(QFile::setPermissions(project, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    // --verbose adds the program log to standard error, so the search for keys below covers the
    // log as well as the results.
    const Run run = cli({QStringLiteral("--json"), QStringLiteral("--verbose"), QStringLiteral("import-keys"), project, kKeyFile});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QJsonObject result = run.json();
    QCOMPARE(result.value(QStringLiteral("keysInFile")).toInt(), 2);
    QCOMPARE(result.value(QStringLiteral("added")).toInt(), 2);
    QCOMPARE(result.value(QStringLiteral("keysInStore")).toInt(), 2);
    // Not even the program log shows a key.
    for (const QString& key : kKeys) {
        QVERIFY(!run.out.toUpper().contains(key.toUtf8()));
        QVERIFY(!run.err.toUpper().contains(key.toUtf8()));
    }
    // Masks out the two read permissions granted above; neither may be left.
    QCOMPARE(QFile::permissions(project) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // Loaded with the program's own project class, which shows that the keys reached the file and
    // that the channel survived the rewriting.
    SetupData saved;
    saved.load(project);
    QCOMPARE(saved.keyStore().deviceKeys().size(), size_t(2));
    QCOMPARE(saved.projects().size(), 1);

    // The same file a second time: both keys are recognised as present, so they count as unchanged
    // and not as added or replaced.
    const Run again = cli({QStringLiteral("--json"), QStringLiteral("import-keys"), project, kKeyFile});
    QCOMPARE(again.exitCode, 0);
    result = again.json();
    QCOMPARE(result.value(QStringLiteral("added")).toInt(), 0);
    QCOMPARE(result.value(QStringLiteral("unchanged")).toInt(), 2);

    // A file without one valid key changes nothing.
    const QString bad = home.filePath(QStringLiteral("bad.csv"));
    QFile badFile(bad);
    QVERIFY(badFile.open(QIODevice::WriteOnly));
    badFile.write("# keys of house 4\nABC;5001;nokey\n" + kKeys.at(0).toLatin1() + ";12345678\n");
    badFile.close();
    // Taken after the two good imports, so the project already holds keys and the comparison at
    // the end shows that they are still there unchanged.
    const QByteArray before = readAll(project);
    const Run refused = cli({QStringLiteral("import-keys"), project, bad});
    QCOMPARE(refused.exitCode, 3);
    QVERIFY(refused.err.contains("holds no valid key"));
    // Each skipped line with its number and reason, and never the key.
    QVERIFY2(refused.err.contains(QStringLiteral("%1: 0 keys added, 0 replaced, 0 unchanged; 2 lines skipped").arg(bad).toUtf8()),
             refused.err.constData());
    QVERIFY(refused.err.contains(QStringLiteral("%1 line 2 skipped: id 5001 has 4 digits: a spreadsheet may have "
                                                "dropped a leading zero").arg(bad).toUtf8()));
    QVERIFY(refused.err.contains(QStringLiteral("%1 line 3 skipped: a key stands where").arg(bad).toUtf8()));
    // The third line of the file starts with a real key. The message about it may say that a key
    // is there but must not quote the line.
    QVERIFY(!refused.err.toUpper().contains(kKeys.at(0).toUtf8()));
    QCOMPARE(readAll(project), before);
}

void TestCliE2E::read_data()
{
    scan_data();
}

// Reads both gateways through the port given with --port and compares each field with the
// simulated device. The project starts without gateways, so the two found in it afterwards come
// from this run.
void TestCliE2E::read()
{
    QFETCH(QString, kind);
    const QString p = port(kind);
    const Run run = cli({QStringLiteral("--json"), QStringLiteral("read"), project, kChannel, QStringLiteral("--port"), p});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonArray gateways = run.json().value(QStringLiteral("gateways")).toArray();
    QCOMPARE(gateways.size(), 2);
    const auto whitelists = simWhitelists();
    for (const QJsonValue& value : gateways) {
        const QJsonObject g = value.toObject();
        const QString id = g.value(QStringLiteral("id")).toString();
        // Stays empty when the program reports a gateway the line does not have; the check after
        // the loop then fails and names the id.
        std::optional<SimGateway> onLine;
        for (const SimGateway& s : line.gateways()) {
            if (idText(s.address) == id)
                onLine = s;
        }
        QVERIFY2(onLine, qPrintable(id));
        QCOMPARE(g.value(QStringLiteral("firmware")).toString(), QString::fromStdString(onLine->firmware));
        QCOMPARE(g.value(QStringLiteral("mode")).toString(), QStringLiteral("C&T"));
        QCOMPARE(ids(g.value(QStringLiteral("whitelist")).toArray()), whitelists.at(id));
        std::set<QString> heard;
        for (const SimScanEntry& e : onLine->radioScanList)
            heard.insert(idText(e.address));
        std::set<QString> listed;
        for (const QJsonValue& m : g.value(QStringLiteral("meters")).toArray()) {
            if (m.toObject().value(QStringLiteral("radioScanListSlot")).toInt() > 6)
                listed.insert(m.toObject().value(QStringLiteral("id")).toString());
        }
        QCOMPARE(listed, heard);
        // The number is compared apart from the ids, because a set would hide an entry that is
        // listed twice.
        QCOMPARE(g.value(QStringLiteral("radioScanListEntries")).toInt(), int(onLine->radioScanList.size()));
    }
    // Saved with what was read, and the port it was read through.
    SetupData saved;
    saved.load(project);
    QCOMPARE(saved.projects().first()->mbus()->gateways().size(), 2);
    // On the serial row this is the port init() had already stored; the tcp row is the one that
    // shows --port being saved.
    QCOMPARE(saved.projects().first()->mbus()->port(), p);
}

void TestCliE2E::autoconfig_data()
{
    QTest::addColumn<QString>("kind");
    // Kept as text because it is handed to --max as it stands.
    QTest::addColumn<QString>("max");
    QTest::addColumn<QStringList>("first");  // expected whitelist of 21400101
    QTest::addColumn<QStringList>("second"); // expected whitelist of 51400102

    // 50010001 is already listed; the others go where they are heard best.
    QTest::newRow("serial") << "serial" << "63" << QStringList{"50010002"}
                            << QStringList{"50010001", "50010003", "50010005"};
    // The same expectation as on the pty: the way to the line must not change the plan.
    QTest::newRow("tcp") << "tcp" << "63" << QStringList{"50010002"} << QStringList{"50010001", "50010003", "50010005"};
    // One entry per gateway: the second gateway is full already, so is the first after one.
    QTest::newRow("max 1") << "serial" << "1" << QStringList{"50010002"} << QStringList{"50010001"};
}

// Runs a real configuration and checks it from both sides: the whitelists in the simulated
// gateways against the expected ones, and the whitelists and counts the program reports against
// those in the gateways.
void TestCliE2E::autoconfig()
{
    QFETCH(QString, kind);
    QFETCH(QString, max);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    const QString p = port(kind);
    // Imported first, so that the entry of encrypted meter 50010003 can be written together with
    // its key.
    QCOMPARE(cli({QStringLiteral("import-keys"), project, kKeyFile}).exitCode, 0);
    const Run run = cli({QStringLiteral("--json"), QStringLiteral("autoconfig"), project, kChannel,
                         QStringLiteral("--port"), p, QStringLiteral("--max"), max});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const auto whitelists = simWhitelists();
    QCOMPARE(whitelists.at(QStringLiteral("21400101")), std::set<QString>(first.begin(), first.end()));
    QCOMPARE(whitelists.at(QStringLiteral("51400102")), std::set<QString>(second.begin(), second.end()));
    const QJsonObject result = run.json();
    int added = 0;
    for (const QJsonValue& value : result.value(QStringLiteral("gateways")).toArray()) {
        const QJsonObject g = value.toObject();
        QCOMPARE(ids(g.value(QStringLiteral("whitelist")).toArray()), whitelists.at(g.value(QStringLiteral("id")).toString()));
        added += g.value(QStringLiteral("added")).toInt();
    }
    // The total for the channel has to be the sum of what the gateways report one by one.
    QCOMPARE(result.value(QStringLiteral("whitelisted")).toInt(), added);
    // The one taken off is 50010001, which was on the whitelist of 51400102 before the run.
    // Without a tight limit that gives 1 + 3 - 1 = 3 new entries, with --max 1 it gives 1 + 1 - 1
    // = 1.
    QCOMPARE(added, first.size() + second.size() - 1);
    // Counts the meters considered and not those written, so it is 4 even when --max 1 leaves two
    // of them without a gateway.
    QCOMPARE(result.value(QStringLiteral("meters")).toInt(), 4);
    // The keys of the store went with the entries.
    for (const SimGateway& g : line.gateways()) {
        for (const SimWhitelistEntry& e : g.whitelist) {
            // Applies only to rows where this meter is placed. With --max 1 it is on no whitelist,
            // as the comparison above has shown, and the key check is passed over.
            if (idText(e.address) == QLatin1String("50010003")) {
                QVERIFY(e.hasKey);
                // The simulator keeps the key as 16 raw bytes; as hex they give the 32 digits of
                // the key file.
                QCOMPARE(QByteArray(reinterpret_cast<const char*>(e.key.data()), 16).toHex().toUpper(), kKeys.at(1).toLatin1());
            }
        }
    }
}

void TestCliE2E::exportCsv()
{
    // The export takes its rows from the project, and a new project has none, so the channel is
    // read first.
    const Run read = cli({QStringLiteral("--json"), QStringLiteral("read"), project, kChannel});
    QVERIFY2(read.exitCode == 0, read.err.constData());
    int meters = 0;
    // Counted per gateway, so a meter that both gateways hear counts twice, just as it gets two
    // rows in the file.
    for (const QJsonValue& g : read.json().value(QStringLiteral("gateways")).toArray())
        meters += g.toObject().value(QStringLiteral("meters")).toArray().size();
    // The channel has four meters, so five or more entries mean that at least one was reported by
    // both gateways and the row count below tests that case.
    QVERIFY(meters >= 5);

    const QString csv = home.filePath(QStringLiteral("devices.csv"));
    // An existing file must be replaced as a whole. Had the old text stayed, the header would not
    // be the first line or the number of lines would be off.
    QFile old(csv);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older list\n");
    old.close();
    const QByteArray projectBefore = readAll(project);
    const Run run = cli({QStringLiteral("--json"), QStringLiteral("export-csv"), project, kChannel, csv});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json().value(QStringLiteral("rows")).toInt(), meters);
    const QList<QByteArray> lines = readAll(csv).split('\n');
    QCOMPARE(lines.first(), QByteArray("Gateway;Meter;Manufacturer;Version;Device Type;RSSI;Age;RSL;Whitelist;Key;Data;Name;Primary Address"));
    QCOMPARE(lines.size(), meters + 2); // header, rows, and the empty text after the last line end
    // Either gateway may come first; the order of the rows is not laid down here.
    QVERIFY(lines.at(1).startsWith("21400101;") || lines.at(1).startsWith("51400102;"));
    // Exporting reads the project only.
    QCOMPARE(readAll(project), projectBefore);
    // The working file of the export has to be gone from the target folder. Its name starts with a
    // dot, so the listing needs QDir::Hidden to see it at all.
    QCOMPARE(QDir(home.path()).entryList({QStringLiteral(".taveloconf-export-*")}, QDir::Hidden | QDir::Files), QStringList());
}

void TestCliE2E::autoconfigDryRunWritesNothing()
{
    const QString p = port(QStringLiteral("serial"));
    const QByteArray projectBefore = readAll(project);
    const auto whitelistsBefore = simWhitelists();
    // Emptied right before the run, so that the events examined below come from this run alone.
    line.clearJournal();
    const Run run = cli({QStringLiteral("--json"), QStringLiteral("autoconfig"), project, kChannel, QStringLiteral("--port"),
                         p, QStringLiteral("--dry-run")});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    for (const SimJournalEvent& event : line.journal()) {
        // A write is recognised by the simulator's description of a command's effect. The two
        // phrases have to be kept in step with the wording in the simulator.
        const bool write = event.kind == SimJournalEvent::Kind::Command
                           && (event.effect.find("whitelist entry") != std::string::npos
                               || event.effect.find("key stored") != std::string::npos);
        QVERIFY2(!write, event.toString().c_str());
    }
    QCOMPARE(simWhitelists(), whitelistsBefore);
    QCOMPARE(readAll(project), projectBefore);

    const QJsonObject result = run.json();
    QVERIFY(result.value(QStringLiteral("dryRun")).toBool());
    QCOMPARE(result.value(QStringLiteral("meters")).toInt(), 4);
    // Indexed by meter id, so the rows can be checked whatever order the plan lists them in.
    std::map<QString, QJsonObject> rows;
    for (const QJsonValue& row : result.value(QStringLiteral("plan")).toArray())
        rows[row[QStringLiteral("meter")].toString()] = row.toObject();
    QCOMPARE(rows.size(), size_t(4));
    QCOMPARE(rows["50010002"]["action"].toString(), QStringLiteral("add"));
    QCOMPARE(rows["50010002"]["gateway"].toString(), QStringLiteral("21400101"));
    QCOMPARE(rows["50010003"]["gateway"].toString(), QStringLiteral("51400102"));
    // Both gateways hear this meter: the plan names the one chosen and the next best beside it.
    QCOMPARE(rows["50010003"]["bestOther"].toString(), QStringLiteral("21400101"));
    // No key imported: the plan says so, and shows no key anywhere.
    QCOMPARE(rows["50010003"]["key"].toString(), QStringLiteral("missing"));
    QCOMPARE(rows["50010001"]["action"].toString(), QStringLiteral("leaveOut"));
    QCOMPARE(rows["50010001"]["reason"].toString(), QStringLiteral("alreadyWhitelisted"));
    QCOMPARE(rows["50010001"]["from"].toString(), QStringLiteral("51400102"));
    // Only a real run reports a result per meter; autoconfigOptionsShapeThePlan() expects "done"
    // and "skipped" there.
    QVERIFY(!rows["50010001"].contains(QStringLiteral("result")));

    const Run text = cli({QStringLiteral("autoconfig"), project, kChannel, QStringLiteral("--port"), p, QStringLiteral("--dry-run")});
    QVERIFY2(text.exitCode == 0, text.err.constData());
    QVERIFY2(text.out.contains("meter 50010001  left out: already whitelisted on 51400102 ("), text.out.constData());
    QVERIFY2(text.out.contains("meter 50010002  add to 21400101 ("), text.out.constData());
    // The totals cover all four meters: 3 to add, 0 to move and 1 left out.
    QVERIFY2(text.out.contains("3 to add, 0 to move, 1 left out; nothing was written"), text.out.constData());
    QCOMPARE(simWhitelists(), whitelistsBefore);
}

// No keys are imported here, so encrypted meter 50010003 has none and --skip-encrypted-without-key
// leaves it out. The limits of -120 and 40 are lenient enough to change nothing else: 50010002 and
// 50010005 go where autoconfig() also puts them.
void TestCliE2E::autoconfigOptionsShapeThePlan()
{
    const QString p = port(QStringLiteral("serial"));
    // The negative value follows --min-rssi as an argument of its own and must not be taken for an
    // option.
    const Run run = cli({QStringLiteral("--json"), QStringLiteral("autoconfig"), project, kChannel, QStringLiteral("--port"), p,
                         QStringLiteral("--skip-encrypted-without-key"), QStringLiteral("--min-rssi"), QStringLiteral("-120"),
                         QStringLiteral("--rebalance"), QStringLiteral("40")});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const auto whitelists = simWhitelists();
    QCOMPARE(whitelists.at(QStringLiteral("21400101")), std::set<QString>{"50010002"});
    QCOMPARE(whitelists.at(QStringLiteral("51400102")), (std::set<QString>{"50010001", "50010005"}));
    const QJsonObject result = run.json();
    const QJsonObject options = result.value(QStringLiteral("options")).toObject();
    QVERIFY(options.value(QStringLiteral("skipEncryptedWithoutKey")).toBool());
    QCOMPARE(options.value(QStringLiteral("minRssi")).toInt(), -120);
    QCOMPARE(options.value(QStringLiteral("rebalanceDb")).toInt(), 40);
    // 50010002 and 50010005. 50010001 was listed before and 50010003 was skipped, so neither
    // counts.
    QCOMPARE(result.value(QStringLiteral("whitelisted")).toInt(), 2);
    for (const QJsonValue& row : result.value(QStringLiteral("plan")).toArray()) {
        const QString meter = row[QStringLiteral("meter")].toString();
        if (meter == QLatin1String("50010003")) {
            QCOMPARE(row[QStringLiteral("reason")].toString(), QStringLiteral("noKey"));
            QCOMPARE(row[QStringLiteral("result")].toString(), QStringLiteral("skipped"));
        } else if (meter != QLatin1String("50010001")) {
            QCOMPARE(row[QStringLiteral("result")].toString(), QStringLiteral("done"));
        }
    }
}

void TestCliE2E::autoconfigWithASilentGatewayWritesNothing()
{
    // A complete read first, so that the project holds gateways and meters that a failed run could
    // damage.
    QCOMPARE(cli({QStringLiteral("read"), project, kChannel}).exitCode, 0);
    const QByteArray before = readAll(project);
    const auto whitelistsBefore = simWhitelists();
    SimFailure silent;
    silent.kind = SimFailureKind::NoAnswer;
    // Only one of the two gateways is silent. The other could be written to, yet it must stay as
    // it is, because a plan made without all gateways could put meters in the wrong place.
    QVERIFY(line.setDeviceFailure("21400101", silent));
    const Run run = cli({QStringLiteral("autoconfig"), project, kChannel});
    QCOMPARE(run.exitCode, 6);
    QVERIFY2(run.err.contains("nothing was written and the project is not saved"), run.err.constData());
    QCOMPARE(simWhitelists(), whitelistsBefore);
    QCOMPARE(readAll(project), before);
}

// One gateway still answers here, but what it delivers must not be saved either: the project keeps
// the complete state of the earlier read.
void TestCliE2E::readWithSilentGatewayLeavesProjectAlone()
{
    QCOMPARE(cli({QStringLiteral("read"), project, kChannel}).exitCode, 0);
    const QByteArray before = readAll(project);
    SimFailure silent;
    silent.kind = SimFailureKind::NoAnswer;
    QVERIFY(line.setDeviceFailure("51400102", silent));
    const Run run = cli({QStringLiteral("--json"), QStringLiteral("read"), project, kChannel});
    QCOMPARE(run.exitCode, 6);
    // The default is true, so the check also fails when the field is absent.
    QCOMPARE(run.json().value(QStringLiteral("ok")).toBool(true), false);
    // With --json the message still goes to standard error, beside the result on standard output.
    QVERIFY2(run.err.contains("the project is not saved"), run.err.constData());
    QCOMPARE(readAll(project), before);
}

// Two devices answer to one address: the scan cannot tell them apart, says so, naming the
// address, and ends with the line's exit code.
void TestCliE2E::scanNamesTwoDevicesAtOneAddress()
{
    // The message expected below spells out the address of gateway 51400102, so the test relies on
    // that gateway being the second one in the scenario file.
    const SimAddress second = line.gateways().at(1).address;
    e2e::addTwin(line, second, line.gateways().at(0).address);
    const QString p = port(QStringLiteral("serial"));
    const Run run = cli({QStringLiteral("--json"), QStringLiteral("scan"), p, QStringLiteral("--baud"),
                         QString::number(lineknobs::baud(9600))});
    QCOMPARE(run.exitCode, 6);
    const QJsonObject result = run.json();
    QCOMPARE(result.value(QStringLiteral("ok")).toBool(true), false);
    const QString error = result.value(QStringLiteral("error")).toString();
    // The identification number and medium of the two; the search cannot tell their versions.
    QVERIFY2(error.contains(QStringLiteral("two devices answer to secondary address 36 FF 45 58 51 40 01 02")),
             qPrintable(error));
    // The address also has to appear on standard error, for scripts that do not read the JSON.
    QVERIFY(run.err.contains("51 40 01 02"));
}

// Each row is a command that must fail before it changes a file. The exit codes expected are 2 for
// wrong arguments, 3 for a project or channel that cannot be used, 4 for an output that cannot be
// written and 5 for a port that does not open. Other tests expect 6 when the line itself does not
// answer properly.
void TestCliE2E::refused_data()
{
    QTest::addColumn<QStringList>("args"); // PROJECT stands for the channel's project file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("usage") << QStringList{"read", "PROJECT"} << 2 << "read takes PROJECT CHANNEL";
    QTest::newRow("no project file") << QStringList{"read", "MISSING", "Building A"} << 3 << "does not exist";
    // An existing file of another kind: the key file is passed as the project, and refused()
    // checks that it is left as it was.
    QTest::newRow("not a project") << QStringList{"export-csv", "KEYFILE", "Building A", "x.csv"} << 3
                                   << "is not a TaveloConf project file";
    QTest::newRow("unknown channel") << QStringList{"read", "PROJECT", "Building B"} << 3
                                     << "no channel \"Building B\" in the project; its channels are \"Building A\"";
    QTest::newRow("port that does not open") << QStringList{"read", "PROJECT", "Building A", "--port", "/dev/no-such-tty"}
                                             << 5 << "cannot open /dev/no-such-tty";
    QTest::newRow("nobody listening on TCP") << QStringList{"read", "PROJECT", "Building A", "--port", "127.0.0.1:1"}
                                             << 5 << "cannot open 127.0.0.1:1";
    QTest::newRow("export into a missing folder") << QStringList{"export-csv", "PROJECT", "Building A", "/no/such/dir/x.csv"}
                                                  << 4 << "folder /no/such/dir does not exist";
}

void TestCliE2E::refused()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QByteArray before = readAll(project);
    const QByteArray keysBefore = readAll(kKeyFile);
    // The paths are filled in here because the data function ran before init() had set the project
    // path. Arguments without a placeholder pass through unchanged.
    args.replaceInStrings(QStringLiteral("PROJECT"), project);
    args.replaceInStrings(QStringLiteral("MISSING"), home.filePath(QStringLiteral("missing.pro")));
    args.replaceInStrings(QStringLiteral("KEYFILE"), kKeyFile);
    const Run run = cli(args);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // None of the rows uses --json, so the error belongs on standard error alone and a script
    // reading standard output gets nothing.
    QVERIFY(run.out.isEmpty());
    QCOMPARE(readAll(project), before);
    QCOMPARE(readAll(kKeyFile), keysBefore);
    // Naming a project that does not exist must not create one.
    QVERIFY(!QFile::exists(home.filePath(QStringLiteral("missing.pro"))));
}

// Help that was asked for is a success: exit code 0, and the text on standard output. The help of
// a command starts with its own usage line, not with the general one.
void TestCliE2E::help()
{
    const Run help = cli({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("Usage: taveloconf-cli "));
    QVERIFY(help.out.contains("write the channel's commissioning report"));
    const Run commandHelp = cli({QStringLiteral("autoconfig"), QStringLiteral("--help")});
    QCOMPARE(commandHelp.exitCode, 0);
    QVERIFY(commandHelp.out.startsWith("Usage: taveloconf-cli autoconfig PROJECT CHANNEL"));
    const Run reportHelp = cli({QStringLiteral("report"), QStringLiteral("--help")});
    QCOMPARE(reportHelp.exitCode, 0);
    QVERIFY(reportHelp.out.startsWith("Usage: taveloconf-cli report PROJECT CHANNEL FILE.pdf"));
}

void TestCliE2E::report()
{
    // Without keys in the project, the search for them in the report below would prove nothing.
    QCOMPARE(cli({QStringLiteral("import-keys"), project, kKeyFile}).exitCode, 0);
    const Run read = cli({QStringLiteral("read"), project, kChannel});
    QVERIFY2(read.exitCode == 0, read.err.constData());
    const QByteArray projectBefore = readAll(project);

    const QString pdf = home.filePath(QStringLiteral("handover.pdf"));
    const Run run = cli({QStringLiteral("--json"), QStringLiteral("report"), project, kChannel, pdf,
                         QStringLiteral("--language"), QStringLiteral("de")});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonObject result = run.json();
    QCOMPARE(result.value(QStringLiteral("file")).toString(), pdf);
    QCOMPARE(result.value(QStringLiteral("language")).toString(), QStringLiteral("de"));
    const QString html = result.value(QStringLiteral("html")).toString();
    // The HTML form is written next to the PDF, under the same name with its ending exchanged.
    QCOMPARE(html, home.filePath(QStringLiteral("handover.html")));
    QVERIFY(readAll(pdf).startsWith("%PDF-"));
    const QString text = QString::fromUtf8(readAll(html));
    QVERIFY(text.contains(QStringLiteral("Inbetriebnahmeprotokoll")));
    QVERIFY(text.contains(kChannel));
    for (const SimGateway& g : line.gateways())
        QVERIFY(text.contains(idText(g.address)));
    // Whether a key is set, never the key; the report reads the project and leaves it alone.
    for (const QString& key : kKeys) {
        // In the HTML the first eight digits of a key are already too many; the PDF is searched
        // for the whole key.
        QVERIFY(!text.toUpper().contains(key.left(8)));
        QVERIFY(!readAll(pdf).toUpper().contains(key.toLatin1()));
    }
    QCOMPARE(readAll(project), projectBefore);

    // Plain output, the language of TaveloConf's settings (none: English), an existing report
    // replaced.
    const Run plain = cli({QStringLiteral("report"), project, kChannel, pdf});
    QVERIFY2(plain.exitCode == 0, plain.err.constData());
    QVERIFY(plain.out.startsWith(QStringLiteral("report of channel \"%1\" written to %2").arg(kChannel, pdf).toUtf8()));
    // The same file held the German title after the first run, so finding the English one shows
    // that it was written anew.
    QVERIFY(QString::fromUtf8(readAll(html)).contains(QStringLiteral("Commissioning Report")));
}

// @project and @home are replaced in reportRefused(), since the project path is not set for the
// row when this function runs.
void TestCliE2E::reportRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing folder") << QStringList{"report", "@project", kChannel, "@home/none/r.pdf"} << 4 << "does not exist";
    QTest::newRow("not a pdf") << QStringList{"report", "@project", kChannel, "@home/r.txt"} << 2 << "must end in .pdf";
    QTest::newRow("unknown channel") << QStringList{"report", "@project", "Nowhere", "@home/r.pdf"} << 3 << "Nowhere";
    QTest::newRow("unknown language") << QStringList{"report", "@project", kChannel, "@home/r.pdf", "--language", "fr"} << 2 << "en or de";
}

void TestCliE2E::reportRefused()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    for (QString& arg : args) {
        arg.replace(QStringLiteral("@project"), project);
        arg.replace(QStringLiteral("@home"), home.path());
    }
    const Run run = cli(args);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // Checked on all rows, whatever the reason for refusing. report() writes under a different
    // name, so its files cannot be mistaken for output of these runs.
    QVERIFY(!QFile::exists(home.filePath(QStringLiteral("r.pdf"))));
    QVERIFY(!QFile::exists(home.filePath(QStringLiteral("r.html"))));
}

// The built-in building: its key file's lines, and what verify-keys must find, from the scenario.
struct BuildingKeys
{
    // The text as it is in the file, so that verifyKeys() can alter single lines before it is
    // imported.
    QByteArray keyFile;
    std::map<QString, QString> verdicts;   // meter id -> verdict, for the whitelisted encrypted meters
    std::map<QString, QString> gatewayOf; // meter id -> gateway id
    // Both the meters' own keys and those stored in whitelist entries, wrong ones included, as
    // none of them may show up in the output. A key found in both places is in the list twice.
    QStringList keys;                      // every key of the scenario
};

// Works out the expected verdicts from the scenario file, independently of the program. A file
// that cannot be opened leaves its fields empty; without the scenario there are no verdicts, and
// verifyKeys() stops at its check for three.
BuildingKeys buildingKeys()
{
    BuildingKeys b;
    QFile keys(QStringLiteral(TAVELO_SCENARIO_DIR "/default-keys.csv"));
    if (keys.open(QIODevice::ReadOnly))
        b.keyFile = keys.readAll();
    QFile file(QStringLiteral(TAVELO_SCENARIO_DIR "/default.json"));
    if (!file.open(QIODevice::ReadOnly))
        return b;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    // Has to be complete before the gateways are gone through, because each whitelist entry is
    // compared with the key of its meter.
    std::map<QString, QString> meterKey;
    for (const QJsonValue& m : root.value("meters").toArray()) {
        if (m["encrypted"].toBool()) {
            meterKey[m["id"].toString()] = m["key"].toString();
            b.keys << m["key"].toString();
        }
    }
    for (const QJsonValue& g : root.value("gateways").toArray()) {
        for (const QJsonValue& w : g["whitelist"].toArray()) {
            const QString id = w["id"].toString();
            if (w.toObject().contains("key"))
                b.keys << w["key"].toString();
            // Meters that are not encrypted have no entry in meterKey and get no verdict.
            if (!meterKey.count(id))
                continue;
            b.gatewayOf[id] = g["id"].toString();
            // A whitelist entry with the meter's own key means that the gateway decrypts the
            // telegram itself. With a different key, or none, which reads as an empty string here,
            // the telegram stays encrypted and the key from the key file can be proven on it.
            b.verdicts[id] = w["key"].toString() == meterKey[id] ? QStringLiteral("decrypted by the gateway") : QStringLiteral("proven");
        }
    }
    return b;
}

// Replaces the scenario and extends the project that init() made. A failed check in here ends only
// this function: the test is marked as failed, but its caller carries on.
void TestCliE2E::builtInBuildingWithKeys(const QByteArray& keyFileText)
{
    std::string error;
    QVERIFY2(line.loadDefaultScenario(&error), error.c_str());
    lineknobs::apply(line);
    // The channel knows the building's gateways, so no search is needed.
    {
        SetupData setup;
        setup.load(project);
        QCOMPARE(setup.projects().size(), 1);
        // The gateways are entered by address alone, without whitelists or meters; verify-keys has
        // to fetch those from the line.
        for (const SimGateway& g : line.gateways())
            setup.projects().first()->mbus()->findOrCreateGateway(g.address);
        QVERIFY(setup.save(project));
    }
    const QString keyFile = home.filePath(QStringLiteral("building-keys.csv"));
    QFile file(keyFile);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(keyFileText);
    // Writes out the buffered text, so that the program started next finds the complete file.
    file.close();
    QCOMPARE(cli({QStringLiteral("import-keys"), project, keyFile}).exitCode, 0);
}

void TestCliE2E::verifyKeys_data()
{
    QTest::addColumn<QString>("change"); // what the key file gets wrong
    QTest::newRow("the building's key file") << "";
    QTest::newRow("a wrong key and a missing one") << "wrong";
}

// Runs verify-keys on the built-in building and checks three things: each meter gets the verdict
// worked out by buildingKeys(), neither project nor gateways change, and no part of a key is
// printed. The second row spoils the key file first and adjusts the expected verdicts to match.
void TestCliE2E::verifyKeys()
{
    QFETCH(QString, change);
    BuildingKeys b = buildingKeys();
    QCOMPARE(b.verdicts.size(), size_t(3));
    // The meter the gateway has a wrong key for, and the one without its key, are proven from
    // the key file; the one the gateway decrypts keeps its telegram to itself.
    QCOMPARE(std::count_if(b.verdicts.begin(), b.verdicts.end(), [](const auto& v) { return v.second == "proven"; }), 2);
    QString wrongId;
    QString missingId;
    if (change == QLatin1String("wrong")) {
        QList<QByteArray> lines = b.keyFile.split('\n');
        // The loop variable is a line of the key file and hides the member of the same name until
        // the loop ends.
        for (QByteArray& line : lines) {
            // The id is the second field. A line without one gives an empty id, which has no
            // verdict, so it is left as it is.
            const QString id = QString::fromLatin1(line.split(';').value(1));
            const auto verdict = b.verdicts.find(id);
            if (verdict == b.verdicts.end() || verdict->second != QLatin1String("proven"))
                continue;
            // The first meter that would be proven gets a wrong key and the next one loses its
            // line, which turns the two proven verdicts into one "wrong" and one "no key".
            if (wrongId.isEmpty()) {
                wrongId = id;
                b.verdicts[id] = QStringLiteral("wrong");
                // Keeps everything up to and including the last semicolon and puts a different key
                // behind it, so the line remains valid and still belongs to the same meter.
                line = line.left(line.lastIndexOf(';') + 1) + "000102030405060708090A0B0C0D0E0F";
            } else {
                missingId = id;
                b.verdicts[id] = QStringLiteral("no key");
                line.clear();
            }
        }
        b.keyFile = lines.join('\n');
        // Guards the row itself: if the key file did not name both meters, nothing would have been
        // spoiled.
        QVERIFY(!wrongId.isEmpty() && !missingId.isEmpty());
        b.keys << QStringLiteral("000102030405060708090A0B0C0D0E0F");
    }
    builtInBuildingWithKeys(b.keyFile);
    const QByteArray projectBefore = readAll(project);
    // A copy taken before the run, to be compared entry by entry afterwards.
    std::vector<SimGateway> gatewaysBefore = line.gateways();
    line.clearJournal();

    const Run run = cli({QStringLiteral("--json"), QStringLiteral("--verbose"), QStringLiteral("verify-keys"), project, kChannel});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonObject result = run.json();
    QCOMPARE(result.value(QStringLiteral("ok")).toBool(), true);
    std::map<QString, QString> verdicts;
    for (const QJsonValue& value : result.value(QStringLiteral("meters")).toArray()) {
        const QJsonObject meter = value.toObject();
        const QString id = meter.value(QStringLiteral("id")).toString();
        verdicts[id] = meter.value(QStringLiteral("verdict")).toString();
        // For a meter that is not expected at all, gatewayOf yields an empty id, so the comparison
        // fails here.
        QCOMPARE(meter.value(QStringLiteral("gateway")).toString(), b.gatewayOf[id]);
        // A key tried is named by its store entry.
        const QString tried = verdicts[id] == QLatin1String("proven") || verdicts[id] == QLatin1String("wrong")
                                  ? QStringLiteral("device key %1 %2").arg(meter.value(QStringLiteral("manufacturer")).toString(), id)
                                  : QString();
        QCOMPARE(meter.value(QStringLiteral("key")).toString(), tried);
        // wrongId is empty on the first row, so this applies only where a key was spoiled.
        if (id == wrongId)
            QCOMPARE(meter.value(QStringLiteral("detail")).toString(),
                     QStringLiteral("wrong key: the decrypted telegram does not start with 2F 2F"));
    }
    // Comparing the whole maps also catches a meter that is missing from the result or one too
    // many in it.
    QCOMPARE(verdicts, b.verdicts);
    QCOMPARE(result.value(QStringLiteral("counts")).toObject().value(QStringLiteral("proven")).toInt(), change.isEmpty() ? 2 : 0);

    // Nothing was written: not the project, not a gateway; only selections and reads went out.
    QCOMPARE(readAll(project), projectBefore);
    const std::vector<SimGateway> gatewaysAfter = line.gateways();
    QCOMPARE(gatewaysAfter.size(), gatewaysBefore.size());
    for (size_t i = 0; i < gatewaysAfter.size(); ++i) {
        QCOMPARE(gatewaysAfter[i].whitelist.size(), gatewaysBefore[i].whitelist.size());
        for (size_t j = 0; j < gatewaysAfter[i].whitelist.size(); ++j) {
            QCOMPARE(gatewaysAfter[i].whitelist[j].hasKey, gatewaysBefore[i].whitelist[j].hasKey);
            QVERIFY(gatewaysAfter[i].whitelist[j].key == gatewaysBefore[i].whitelist[j].key);
        }
    }
    for (const SimJournalEvent& e : line.journal()) {
        // An M-Bus long frame starts with 68, two length bytes and 68 again, followed by the
        // control, address and CI fields, so index 6 is the CI field. A frame sending data to a
        // device would carry CI 51 and fail here. Short frames have no CI field and are passed
        // over.
        if (e.kind == SimJournalEvent::Kind::MasterFrame && e.bytes.size() > 6 && e.bytes[0] == 0x68)
            QVERIFY2(e.bytes[6] == 0x52 || e.bytes[6] == 0x50, e.toString().c_str()); // selections, readout choices
    }
    // No key in the results or the log (--verbose: every frame and log line on standard error).
    QVERIFY(run.err.contains("meter read success"));
    for (const QString& key : b.keys) {
        // Searches for every run of four key bytes, moving on by one byte: a key of 32 digits
        // gives 13 pieces, from offset 0 to offset 24. Part of a key in the output is therefore
        // enough to fail. The pieces are taken as written, so the keys in the scenario have to be
        // in upper case.
        for (int i = 0; i + 8 <= key.size(); i += 2) {
            QVERIFY2(!run.out.toUpper().contains(key.mid(i, 8).toLatin1()), qPrintable(key.mid(i, 8)));
            QVERIFY2(!run.err.toUpper().contains(key.mid(i, 8).toLatin1()), qPrintable(key.mid(i, 8)));
        }
    }

    // The plain form: one line per meter and the totals.
    const Run plain = cli({QStringLiteral("verify-keys"), project, kChannel});
    QCOMPARE(plain.exitCode, 0);
    for (const auto& v : b.verdicts)
        QVERIFY2(plain.out.contains(QStringLiteral("meter %1 ").arg(v.first).toUtf8()), plain.out.constData());
    // The totals add up to the three meters on both rows: 2 proven and 1 decrypted, or 1 wrong, 1
    // without a key and 1 decrypted.
    QVERIFY(plain.out.contains(QStringLiteral("3 encrypted meters on channel \"%1\": %2 proven, %3 wrong, %4 no key, 0 not readable, 1 decrypted by the gateway")
                                   .arg(kChannel)
                                   .arg(change.isEmpty() ? 2 : 0)
                                   .arg(change.isEmpty() ? 0 : 1)
                                   .arg(change.isEmpty() ? 0 : 1)
                                   .toUtf8()));
}

// The silent device is either a gateway, which takes all its meters out of reach, or a single
// meter behind a gateway that answers.
void TestCliE2E::verifyKeysOnAnIncompleteLine_data()
{
    QTest::addColumn<QString>("silent"); // the device that does not answer
    QTest::addColumn<QString>("message");
    QTest::newRow("a gateway") << "31400103" << "gateways 31400103 did not answer fully; their meters were not checked";
    QTest::newRow("a meter") << "60020005" << "not every meter could be read";
}

void TestCliE2E::verifyKeysOnAnIncompleteLine()
{
    QFETCH(QString, silent);
    QFETCH(QString, message);
    const BuildingKeys b = buildingKeys();
    builtInBuildingWithKeys(b.keyFile);
    SimFailure failure;
    failure.kind = SimFailureKind::NoAnswer;
    // Set after the project is prepared, so that only the verify-keys run meets the silent device;
    // cleanup() takes the failure away again.
    QVERIFY(line.setDeviceFailure(silent.toStdString(), failure));
    const Run run = cli({QStringLiteral("--json"), QStringLiteral("verify-keys"), project, kChannel});
    QCOMPARE(run.exitCode, 6);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    const QJsonObject result = run.json();
    QCOMPARE(result.value(QStringLiteral("ok")).toBool(true), false);
    // The JSON repeats the exit code of the process, and the two have to agree.
    QCOMPARE(result.value(QStringLiteral("exitCode")).toInt(), 6);
    // What could be read is there all the same; what could not is not passed off as checked.
    std::map<QString, QString> verdicts;
    for (const QJsonValue& value : result.value(QStringLiteral("meters")).toArray())
        verdicts[value[QStringLiteral("id")].toString()] = value[QStringLiteral("verdict")].toString();
    // Three cases. A meter behind the silent gateway must not be listed at all, the silent meter
    // itself is listed as not readable, and the others keep the verdict they have on a complete
    // line.
    for (const auto& expected : b.verdicts) {
        if (b.gatewayOf.at(expected.first) == silent)
            QVERIFY(!verdicts.count(expected.first));
        else if (expected.first == silent)
            QCOMPARE(verdicts[expected.first], QStringLiteral("not readable"));
        else
            QCOMPARE(verdicts[expected.first], expected.second);
    }
}

// Runs with a core application only, so no display is needed. The class is declared in this source
// file, so its moc output has to be included below it.
QTEST_GUILESS_MAIN(TestCliE2E)
#include "tst_cli_e2e.moc"
