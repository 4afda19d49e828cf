/*
 * Exercises setup files from both ends: the tests load a fixture or a small JSON document built on
 * the spot, then inspect the project, bus, gateway and meter objects that come out, or save them
 * and compare the files. The free helpers build the JSON from the inside out, a gateway element
 * first and the setup around it, and writeFile puts it into a temporary folder the tests share.
 * Refused or skipped values are judged by the log as well as by the objects, so the wording of
 * some log messages is part of what is tested.
 */
#include "LogCapture.h"

#include "address/Manufacturer.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/FilterData.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/TaveloItemModel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

// Setups with projects, buses, gateways, meters, filters and keys, through the file and back.
class TestProjectFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order declared here and calls one that has a _data
    // partner once for each row, matching the two by name. Renaming one of a pair without the
    // other cuts the test off from its rows.
    void fixtureLandsInTheObjects();
    void roundTripReproducesTheFile();
    void loadingTwiceAddsNothing();
    void projectWithoutUuidIsAddedEachTime();
    void duplicateAndMissingAddresses();
    void foreignMembersAreSkipped_data();
    void foreignMembersAreSkipped();
    void storedTransmissionMode_data();
    void storedTransmissionMode();
    void failedSaveKeepsThePreviousFile();
    void storedValuesOutOfRangeAreRefused_data();
    void storedValuesOutOfRangeAreRefused();
    void createAndRemoveProjects();
    void keyImportUpdatesEveryMeter();

private:
    QString writeFile(const QString& name, const QByteArray& content);
    // One folder serves the whole run and is removed with the test object. Rows of one test reuse
    // the same file name, so a test may rely only on what it wrote itself.
    QTemporaryDir m_dir;
};

namespace {
const QString kFixture = QStringLiteral(TAVELO_TEST_DATA_DIR "/data/setup-full.pro");
// Both addresses belong to devices in the fixture and must change together with it. The water
// meter's is 0x0701044312345678 in hexadecimal: the low 32 bits read as the digits 12345678, and
// the 16 bits above them hold 0x0443, which is 1091, the number of the maker ABC.
const MbusSecondaryAddress kGatewayNorth = 3891467798110535937ull;
const MbusSecondaryAddress kWaterMeter = 504689319356946040ull;

// A file that cannot be opened or parsed gives an empty object instead of an error, so it shows up
// in a comparison as a mismatch with the filled object on the other side.
QJsonObject readObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// QJsonObject keeps its members sorted by key, so two objects with the same content give the same
// bytes here, whatever the member order and spacing of the files they came from.
QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The address is passed as decimal text because it needs up to 64 bits, while a JSON number read
// as a double is exact only up to 2^53. A null address leaves the member out altogether, which is
// not the same as storing an empty text.
QJsonObject gatewayElement(const QString& address, const QString& name, const QJsonArray& meters = {})
{
    QJsonObject gateway{{"name", name}, {"meters", meters}};
    if (!address.isNull())
        gateway.insert("secondaryAddress", address);
    return gateway;
}

// The default uuid is fixed, so two documents built with it describe the same project to a setup
// that loads both. Passing a null string leaves the uuid out.
QJsonObject setupWithGateways(const QJsonArray& gateways, const QString& uuid = QStringLiteral("A-1"))
{
    QJsonObject project{{"name", "p"}, {"mbus", QJsonObject{{"gateways", gateways}}}};
    if (!uuid.isNull())
        project.insert("uuid", uuid);
    return QJsonObject{{"name", "s"}, {"projects", QJsonArray{project}}};
}
}

// Truncates an existing file, so a name can be reused with shorter content. The QFile closes on
// return, which flushes the content before the caller loads the path. If the file cannot be
// opened, the result is a null string.
QString TestProjectFile::writeFile(const QString& name, const QByteArray& content)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(content);
    return path;
}

void TestProjectFile::fixtureLandsInTheObjects()
{
    SetupData setup;
    setup.load(kFixture);
    QCOMPARE(setup.projectsCount(), 2);
    QCOMPARE(setup.getProjectsModel()->rowCount(), 2);
    ProjectData* basement = setup.projects().at(0);
    QCOMPARE(basement->name(), QStringLiteral("Basement"));
    QCOMPARE(basement->uuid(), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    QCOMPARE(basement->countGateways(), 2);
    // Meters are counted by object and not by address. The first gateway alone holds three, two of
    // them with one address, so the second gateway adds none.
    QCOMPARE(basement->countMeters(), 3);

    GuiMbus* bus = basement->mbus();
    QCOMPARE(bus->port(), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(bus->baud(), 9600);
    QCOMPARE(bus->filter()->search(), QStringLiteral("ABC"));
    QCOMPARE(int(bus->filter()->whitelistedFilterMode()), 1);
    QCOMPARE(int(bus->filter()->transmissionFilterMode()), 4);

    GuiGateway* north = bus->gateways().at(0);
    QCOMPARE(north->secondaryAddress(), kGatewayNorth);
    QCOMPARE(north->name(), QStringLiteral("Riser north"));
    QCOMPARE(north->primaryId()->value(), QStringLiteral("17"));
    // An edited field travels with its value, its backup and the dirty mark. Here 17 is the edited
    // value and 3 the backup beside it, and loading has to bring back all three.
    QVERIFY(north->primaryId()->dirty());
    QCOMPARE(north->primaryId()->backup(), QStringLiteral("3"));
    QCOMPARE(north->transmissionMode()->value(), 4);
    QCOMPARE(north->expanded(), false);
    QCOMPARE(int(north->whitelistEntries()), 2);
    QCOMPARE(int(north->radioScanListEntries()), 3);
    QCOMPARE(north->firmwareVersion(), QStringLiteral("1.10.1"));
    QVERIFY(north->supportsRssiAndAge());
    QVERIFY(north->ageActive()->value());
    QVERIFY(north->rssiActive()->dirty());
    QVERIFY(!north->available());

    // Two elements with one address in one gateway stay two meter objects.
    QCOMPARE(north->meters().size(), 3);
    GuiMeter* water = north->meters().at(0);
    QCOMPARE(water->secondaryAddress(), kWaterMeter);
    QCOMPARE(north->meters().at(2)->secondaryAddress(), kWaterMeter);
    QCOMPARE(water->name(), QStringLiteral("Flat 1 water"));
    QCOMPARE(water->providedKey(), QStringLiteral("101112131415161718191a1b1c1d1e1f"));
    QCOMPARE(int(water->whiteListSlot()), 8);
    QCOMPARE(int(water->radioScanListSlot()), 20);
    QCOMPARE(water->signalStrength(), -63);
    QVERIFY(water->encrypted());
    QVERIFY(water->keyIsSet());
    QCOMPARE(water->age(), 42);
    // The statuses are not stored but follow from the loaded values.
    QCOMPARE(water->keyStatus(), int(TaveloEnums::TAVELO_STATUS_KEY_PROVIDED_ENCRYPTED));
    QCOMPARE(water->dataStatus(), int(TaveloEnums::TAVELO_STATUS_DATA_RETRIEVED));
    GuiMeter* heat = north->meters().at(1);
    QVERIFY(heat->doWhitelist()->dirty());
    QCOMPARE(heat->key()->value(), QStringLiteral("000102030405060708090A0B0C0D0E0F"));
    QCOMPARE(heat->name(), QStringLiteral("Flat 2 heat \"new\""));

    // The key store is asked directly as well, since the meter's provided key comes from there.
    // The digits keep their lower case on the way through.
    QCOMPARE(QString::fromStdString(setup.keyStore().findKey(kWaterMeter).value),
             QStringLiteral("101112131415161718191a1b1c1d1e1f"));
}

void TestProjectFile::roundTripReproducesTheFile()
{
    SetupData setup;
    setup.load(kFixture);
    const QString path = m_dir.filePath(QStringLiteral("round.pro"));
    QVERIFY(setup.save(path));
    // The parsed content is compared, not the raw bytes, so the fixture may be indented or ordered
    // by hand without breaking the test.
    QCOMPARE(json(readObject(path)), json(readObject(kFixture)));

    // A second generation changes nothing either.
    SetupData again;
    again.load(path);
    const QString second = m_dir.filePath(QStringLiteral("round2.pro"));
    QVERIFY(again.save(second));
    QCOMPARE(json(readObject(second)), json(readObject(kFixture)));
}

void TestProjectFile::loadingTwiceAddsNothing()
{
    SetupData setup;
    setup.load(kFixture);
    // The spy is created after the first load, so it counts only what the second load emits.
    QSignalSpy projectChanges(&setup, &SetupData::projectsChanged);
    LogCapture capture;
    setup.load(kFixture);
    // A project is recognised by its uuid. The second load finds both uuids present and leaves the
    // projects as they are: still two, with three meters in the first and not six.
    QCOMPARE(setup.projectsCount(), 2);
    QCOMPARE(setup.projects().at(0)->countMeters(), 3);
    QVERIFY(capture.text().contains(QStringLiteral("project \"0F8FAD5B-D9CB-469F-A165-70867728950E\" already exists")));
    QCOMPARE(projectChanges.count(), 0);
}

void TestProjectFile::projectWithoutUuidIsAddedEachTime()
{
    // The null uuid makes setupWithGateways leave the member out. With nothing to recognise the
    // project by, loading one file twice gives two projects.
    const QString path = writeFile("nouuid.pro", json(setupWithGateways({}, QString())));
    SetupData setup;
    setup.load(path);
    setup.load(path);
    QCOMPARE(setup.projectsCount(), 2);
    // Each keeps the uuid made for it: upper case, 36 characters, no braces.
    const QString first = setup.projects().at(0)->uuid();
    // 32 hexadecimal digits and 4 hyphens make 36 characters; with braces it would be 38.
    QCOMPARE(first.size(), 36);
    QCOMPARE(first, first.toUpper());
    QVERIFY(!first.startsWith(QLatin1Char('{')));
    QVERIFY(first != setup.projects().at(1)->uuid());
}

void TestProjectFile::duplicateAndMissingAddresses()
{
    const QString address = QString::number(kGatewayNorth);
    const QString path = writeFile("dup.pro", json(setupWithGateways({
        gatewayElement(address, "first"),
        gatewayElement(address, "second"),
        gatewayElement(QString(), "nowhere"),
    })));
    SetupData setup;
    setup.load(path);
    GuiMbus* bus = setup.projects().at(0)->mbus();
    // Three elements give two gateways. The second element finds the gateway made for the first by
    // its address and overwrites its name, while the one without an address becomes a gateway with
    // address 0. Meters behave differently: in the fixture two with one address stay separate.
    QCOMPARE(bus->gatewaysCount(), 2);
    QCOMPARE(bus->gateways().at(0)->name(), QStringLiteral("second"));
    QCOMPARE(bus->gateways().at(1)->secondaryAddress(), MbusSecondaryAddress(0));
}

// Each row puts a wrong type one level deeper than the project list, the mbus member, the gateway
// list or an entry in it. The counts tell how much around the bad part must survive.
void TestProjectFile::foreignMembersAreSkipped_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("projects");
    QTest::addColumn<int>("gateways");
    QTest::newRow("project entry is no object") << QByteArray(R"({"projects": [3, "x", null]})") << 0 << 0;
    QTest::newRow("mbus is no object") << QByteArray(R"({"projects": [{"uuid": "B", "mbus": [1]}]})") << 1 << 0;
    QTest::newRow("gateways is no list") << QByteArray(R"({"projects": [{"uuid": "B", "mbus": {"gateways": 7}}]})") << 1 << 0;
    QTest::newRow("gateway entry is no object")
        << QByteArray(R"({"projects": [{"uuid": "B", "mbus": {"gateways": [true, "12"]}}]})") << 1 << 0;
    // An address that cannot be read does not cost the gateway: the element is an object, so it
    // still counts as one.
    QTest::newRow("address is no number")
        << QByteArray(R"({"projects": [{"uuid": "B", "mbus": {"gateways": [{"secondaryAddress": "x1"}]}}]})") << 1 << 1;
    // The gateway has to survive whatever its meter list holds. The row expects nothing about how
    // many meters come out of it.
    QTest::newRow("meters hold junk")
        << QByteArray(R"({"projects": [{"uuid": "B", "mbus": {"gateways": [{"secondaryAddress": "1", "meters": [1, [], {"signalStrength": "loud", "whiteListSlot": -4}]}]}}]})")
        << 1 << 1;
}

void TestProjectFile::foreignMembersAreSkipped()
{
    QFETCH(QByteArray, content);
    QFETCH(int, projects);
    QFETCH(int, gateways);
    SetupData setup;
    setup.load(writeFile("foreign.pro", content));
    QCOMPARE(setup.projectsCount(), projects);
    // Without a project, at(0) would reach past the end of the list, so the gateway count of such
    // rows is not checked.
    if (projects > 0)
        QCOMPARE(setup.projects().at(0)->countGateways(), gateways);
    // What was read can be written again.
    QVERIFY(setup.save(m_dir.filePath(QStringLiteral("foreign-out.pro"))));
}

// A stored mode counts only as a whole. If the value or the backup is unusable, both fall back to
// 1, the dirty mark is dropped and the log says so.
void TestProjectFile::storedTransmissionMode_data()
{
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("backup");
    QTest::addColumn<bool>("dirty");
    QTest::addColumn<bool>("ignored");
    QTest::newRow("changed, not yet applied") << QJsonValue(QJsonObject{{"value", 3}, {"dirty", true}, {"backup", 2}})
                                              << 3 << 2 << true << false;
    QTest::newRow("value of no mode") << QJsonValue(QJsonObject{{"value", 9}, {"dirty", true}, {"backup", 2}}) << 1
                                      << 1 << false << true;
    // The value 2 would be usable by itself, but a backup of 0 is not, so the 2 is given up as
    // well and the result is 1 and 1.
    QTest::newRow("backup of no mode") << QJsonValue(QJsonObject{{"value", 2}, {"dirty", true}, {"backup", 0}}) << 1
                                       << 1 << false << true;
    QTest::newRow("not a whole number") << QJsonValue(QJsonObject{{"value", 2.5}, {"backup", 2}}) << 1 << 1 << false
                                        << true;
    // A null value stands for no member at all: the test does not insert it. That case is logged
    // like an unusable mode.
    QTest::newRow("missing") << QJsonValue() << 1 << 1 << false << true;
}

void TestProjectFile::storedTransmissionMode()
{
    QFETCH(QJsonValue, stored);
    QFETCH(int, value);
    QFETCH(int, backup);
    QFETCH(bool, dirty);
    QFETCH(bool, ignored);
    QJsonObject gateway = gatewayElement(QString::number(kGatewayNorth), "north");
    if (!stored.isUndefined() && !stored.isNull())
        gateway.insert("transmissionMode", stored);
    const QString path = writeFile("mode.pro", json(setupWithGateways({gateway})));
    SetupData setup;
    LogCapture capture;
    setup.load(path);
    GuiGateway* loaded = setup.projects().at(0)->mbus()->gateways().at(0);
    QCOMPARE(loaded->transmissionMode()->value(), value);
    QCOMPARE(loaded->transmissionMode()->backup(), backup);
    QCOMPARE(loaded->transmissionMode()->dirty(), dirty);
    QCOMPARE(capture.text().contains("ignoring a stored transmission mode"), ignored);
    // The gateway's other values are read all the same.
    QCOMPARE(loaded->name(), QStringLiteral("north"));
}

void TestProjectFile::failedSaveKeepsThePreviousFile()
{
    const QString path = m_dir.filePath(QStringLiteral("kept.pro"));
    QVERIFY(QFile::copy(kFixture, path));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    // Taken before the failing save, in the normalised form, to compare with what is on disk
    // afterwards.
    const QByteArray previous = json(readObject(path));

    SetupData setup;
    setup.load(kFixture);
    setup.createProject(QStringLiteral("more"), QString());
    // The added gateways make the output outgrow the limit set below: at 41 bytes each, 200 of
    // them already take 8200 bytes, more than the 8192 allowed.
    for (int i = 0; i < 200; ++i)
        setup.projects().at(1)->mbus()->findOrCreateGateway(0x3601455831400000ull + quint64(i));

    // A file size limit makes the write fail part of the way through, like a full disk.
    struct rlimit old {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that save can report, so this has to come before the limit is
    // lowered.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    small.rlim_cur = 8192;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later: a failing QVERIFY returns at once and would leave the
    // small limit in force for the tests that follow.
    const bool saved = setup.save(path);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    QVERIFY(!saved);
    QCOMPARE(json(readObject(path)), previous);
    // The file keeps the permissions it had.
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0640);
    // Written, it holds the setup's keys: only its owner may read it then.
    QVERIFY(setup.save(path));
    // The mode is read again because the successful save narrows it: 0640 after the failed
    // attempt, 0600 now.
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0600);
}

// The rows sit on both sides of each border. For a primary address, 250 and the empty text are
// taken while 251 is refused; for a key, 32 digits are taken while 31 and 33 are refused.
void TestProjectFile::storedValuesOutOfRangeAreRefused_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<bool>("refused");
    // Value and backup get the same text, so a refused row has two bad parts and yet must produce
    // a single log line.
    const auto texts = [](const QString& value) { return QJsonValue(QJsonObject{{"value", value}, {"backup", value}}); };
    const QString key = QStringLiteral("000102030405060708090A0B0C0D0E0F");
    QTest::newRow("primary address 250") << "primaryAddress" << texts("250") << false;
    QTest::newRow("no primary address") << "primaryAddress" << texts("") << false;
    QTest::newRow("primary address 300") << "primaryAddress" << texts("300") << true;
    QTest::newRow("primary address 251") << "primaryAddress" << texts("251") << true;
    QTest::newRow("primary address not a number") << "primaryAddress" << texts("12a") << true;
    // The type matters and not only the number: 12 would be in range, but it is stored as a JSON
    // number where text is expected.
    QTest::newRow("primary address as a number") << "primaryAddress"
                                                 << QJsonValue(QJsonObject{{"value", 12}, {"backup", "12"}}) << true;
    QTest::newRow("key of 32 digits") << "key" << texts(key) << false;
    QTest::newRow("key of 33 digits") << "key" << texts(key + "1") << true;
    QTest::newRow("key of 31 digits") << "key" << texts(key.left(31)) << true;
    // 31 digits and a G keep the length at 32, so only the character can be the reason for the
    // refusal.
    QTest::newRow("key not hexadecimal") << "key" << texts(key.left(31) + "G") << true;
    QTest::newRow("imported key of 33 digits") << "importedKey" << QJsonValue(key + "1") << true;
    QTest::newRow("whitelist slot 70") << "whiteListSlot" << QJsonValue(70) << false;
    // Slots 70 and 71 mark the upper border. On the lower side 3 is refused, while the fixture's
    // slot 8 is loaded.
    QTest::newRow("whitelist slot 71") << "whiteListSlot" << QJsonValue(71) << true;
    QTest::newRow("whitelist slot 3") << "whiteListSlot" << QJsonValue(3) << true;
    QTest::newRow("radio scan list slot as text") << "radioScanListSlot" << QJsonValue("20") << true;
}

void TestProjectFile::storedValuesOutOfRangeAreRefused()
{
    QFETCH(QString, member);
    QFETCH(QJsonValue, stored);
    QFETCH(bool, refused);
    QJsonObject meterElement{{"name", "Flat 3"}, {"secondaryAddress", QString::number(kWaterMeter)},
                             {"signalStrength", -70}, {member, stored}};
    QJsonObject setup = setupWithGateways({gatewayElement(QString::number(kGatewayNorth), "north", {meterElement})});
    // Reading from a QJsonObject gives copies, so the renamed project has to be put back into a
    // new array and that into the setup. The new name is what the log line must show as the
    // channel.
    QJsonObject project = setup.value("projects").toArray().at(0).toObject();
    project.insert("name", "Haus 7");
    setup.insert("projects", QJsonArray{project});
    const QString path = writeFile("stored.pro", json(setup));

    SetupData loaded;
    LogCapture capture;
    // A refused value does not make the load fail: the result is true in every row.
    QVERIFY(loaded.load(path));
    const QStringList refusals = capture.take().filter(QStringLiteral("refused"));
    QCOMPARE(refusals.size(), refused ? 1 : 0);
    GuiMeter* meter = loaded.projects().at(0)->mbus()->gateways().at(0)->meters().at(0);
    if (refused) {
        // Channel, device and member are named; a key is not.
        QVERIFY2(refusals.first().startsWith(QStringLiteral("channel \"Haus 7\", meter %1: stored %2 refused")
                                                 .arg(meter->id(), member)),
                 qPrintable(refusals.first()));
        // These digits are part of the key used in the rows, so finding them would mean the log
        // had written the key out.
        QVERIFY(!refusals.first().contains(QStringLiteral("0102030405")));
        // The member keeps what a new meter has; nothing else is lost.
        QCOMPARE(meter->primaryId()->value(), QString());
        QCOMPARE(meter->key()->value(), QString());
        QCOMPARE(meter->providedKey(), QString());
        QCOMPARE(int(meter->whiteListSlot()), 0);
        QCOMPARE(int(meter->radioScanListSlot()), 0);
    }
    QCOMPARE(meter->name(), QStringLiteral("Flat 3"));
    QCOMPARE(meter->signalStrength(), -70);
}

void TestProjectFile::createAndRemoveProjects()
{
    SetupData setup;
    QSignalSpy projectChanges(&setup, &SetupData::projectsChanged);
    setup.createProject(QStringLiteral("A"), QStringLiteral("first"));
    // Names need not be unique: a second project called A is created beside the first.
    setup.createProject(QStringLiteral("A"), QStringLiteral("same name"));
    QCOMPARE(projectChanges.count(), 2);
    QCOMPARE(setup.projectsCount(), 2);
    ProjectData* second = setup.projects().at(1);
    // The model runs parallel to the project list, and its item carries the project object itself
    // under BindingRole.
    QCOMPARE(setup.getProjectsModel()->item(1)->data(TaveloEnums::BindingRole).value<QObject*>(), second);

    // The pointer to the second project was taken before and stays valid, because only the first
    // is removed. Its row moves from 1 to 0.
    setup.remove(setup.projects().at(0));
    QCOMPARE(projectChanges.count(), 3);
    QCOMPARE(setup.projectsCount(), 1);
    QCOMPARE(setup.getProjectsModel()->rowCount(), 1);
    QCOMPARE(setup.getProjectsModel()->item(0)->data(TaveloEnums::BindingRole).value<QObject*>(), second);

    setup.clear();
    QCOMPARE(setup.projectsCount(), 0);
    QCOMPARE(setup.getProjectsModel()->rowCount(), 0);
    // Two creations and one removal make three signals; clear empties the list and the model
    // without emitting projectsChanged.
    QCOMPARE(projectChanges.count(), 3);
}

void TestProjectFile::keyImportUpdatesEveryMeter()
{
    SetupData setup;
    // The meters ask the program's current setup; here that is this one.
    BackendHooks::setKeyLookup([&setup](MbusSecondaryAddress address) { return setup.keyStore().findKey(address); });
    // Declared after the setup, the guard is destroyed before it. The hook refers to the setup, so
    // it must be gone by then, also when a failing check leaves the test early.
    auto unhook = qScopeGuard([] { BackendHooks::setKeyLookup(nullptr); });
    setup.load(kFixture);
    // Empties the store the fixture filled, so the keys seen below can only come from the imported
    // file.
    setup.keyStore().clear();
    GuiGateway* north = setup.projects().at(0)->mbus()->gateways().at(0);
    // This meter has the same address as the water meter at index 0 but is an object of its own,
    // with an empty key field that the import can fill.
    GuiMeter* unkeyed = north->meters().at(2);
    GuiMeter* heat = north->meters().at(1);
    QCOMPARE(unkeyed->key()->value(), QString());

    const QString key = QStringLiteral("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    // ABC is the water meter's maker, DEF the heat meter's.
    setup.loadKeys(writeFile("keys.csv", "ABC;" + key.toLatin1() + "\nDEF;" + key.toLatin1() + "\n"));
    // An empty key field takes the store's key, to be written on the next apply.
    QCOMPARE(unkeyed->key()->value(), key);
    QVERIFY(unkeyed->key()->dirty());
    QCOMPARE(unkeyed->providedKey(), key);
    // A key the user typed stays; the store's key is shown beside it.
    QCOMPARE(heat->key()->value(), QStringLiteral("000102030405060708090A0B0C0D0E0F"));
    QCOMPARE(heat->providedKey(), key);
}

// No window is needed, so the test runs on a QCoreApplication. The moc file is included below
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestProjectFile)
#include "tst_projectfile.moc"
