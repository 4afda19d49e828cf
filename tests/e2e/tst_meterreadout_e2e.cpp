// A meter's test read through the view-model on the simulated line: the decoded records reach
// the details pane's property, and a read that finds nothing readable leaves no records behind.
// What the gateway forwards unopened is opened here with the key store's key when that key is
// the meter's, and marked as decrypted here.
#include "QuickSettings.h"
#include "app/TaveloApplicationSettings.h"
#include "sim/SimLine.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace sim;

namespace {
const int kWait = 20000;
const SimAddress kGateway = simGatewayAddress(31400201);
const SimAddress kPlain = simAddress(70010001, "DEF", 0x01, 0x04);
const SimAddress kSecret = simAddress(70010002, "DEF", 0x01, 0x04);
const std::array<std::uint8_t, 16> kKey{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Energy 12345678 Wh, volume 305419.896 m³, storage 1 on 2026-12-01 (type G), and an 8-digit
// BCD field under a date-and-time VIF, which no date fits.
const std::vector<std::uint8_t> kRecords{0x04, 0x03, 0x4E, 0x61, 0xBC, 0x00,
                                         0x04, 0x13, 0x78, 0x56, 0x34, 0x12,
                                         0x42, 0x6C, 0x41, 0x3C,
                                         0x0C, 0x6D, 0x12, 0x34, 0x56, 0x78};

SimMeter meter(SimAddress address, bool encrypted)
{
    SimMeter m;
    m.address = address;
    m.mode = SimMode::T;
    m.intervalSeconds = 60;
    m.phaseSeconds = 5;
    m.encrypted = encrypted;
    m.key = kKey;
    m.records = kRecords;
    return m;
}

SimWhitelistEntry entry(SimAddress address, bool withKey)
{
    SimWhitelistEntry e;
    e.address = address;
    e.hasKey = withKey;
    e.key = kKey;
    return e;
}

QString termKey(const QVariant& term)
{
    return term.toMap().value(QStringLiteral("key")).toString();
}
}

class TestMeterReadoutE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void readoutShowsDecodedRecords();
    void undecryptableReadoutLeavesNoRecords();
    void storeKeyOpensTheTelegramHere();

private:
    // Test-reads the meter and waits until the reading has reached the view-model.
    bool testRead(GuiMeter* meter);

    SimLine line;
    e2e::QuickSettings settings;
    std::unique_ptr<GuiMbus> bus;
    GuiMeter* plain = nullptr;
    GuiMeter* secret = nullptr;
};

void TestMeterReadoutE2E::initTestCase()
{
    QVERIFY2(!line.start().empty(), line.lastError().c_str());
}

void TestMeterReadoutE2E::cleanupTestCase()
{
    line.stop();
}

void TestMeterReadoutE2E::init()
{
    line.clear();
    SimGateway g;
    g.address = kGateway;
    g.firmware = "1.10.0";
    g.mode = SimMode::T;
    g.rssiActive = true;
    g.ageActive = true;
    g.whitelist = {entry(kPlain, false), entry(kSecret, true)};
    line.addGateway(g);
    for (const SimMeter& m : {meter(kPlain, false), meter(kSecret, true)}) {
        line.addMeter(m);
        line.addLink({m.address, kGateway, -61});
    }
    line.advanceTime(90);

    bus = std::make_unique<GuiMbus>();
    bus->setPort(QString::fromStdString(line.devicePath()));
    bus->setBaud(9600);
    QCOMPARE(bus->connect(), 0);
    GuiGateway* gateway = bus->findOrCreateGateway(kGateway);
    bool done = false;
    bool ok = false;
    gateway->refreshWithCallback([&](bool result) {
        done = true;
        ok = result;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
    QVERIFY(ok);
    plain = gateway->findMeter(kPlain);
    secret = gateway->findMeter(kSecret);
    QVERIFY(plain && secret);
    QVERIFY(plain->isWhiteListed() && secret->isWhiteListed());
    QVERIFY(plain->records().isEmpty());
}

void TestMeterReadoutE2E::cleanup()
{
    BackendHooks::setKeyLookup(nullptr);
    if (bus)
        bus->disconnect();
    bus.reset();
    QCoreApplication::processEvents();
}

bool TestMeterReadoutE2E::testRead(GuiMeter* meter)
{
    // The completion sets the records before the reception flag, in one step on this thread.
    meter->setReceivedMessage(false);
    meter->testConnection();
    return QTest::qWaitFor([meter]() { return meter->receivedMessage(); }, kWait);
}

void TestMeterReadoutE2E::readoutShowsDecodedRecords()
{
    QSignalSpy changes(plain, &GuiMeter::recordsChanged);
    QVERIFY(testRead(plain));
    QCOMPARE(plain->dataStatus(), int(TaveloEnums::TAVELO_STATUS_DATA_RETRIEVED));
    QCOMPARE(changes.count(), 1);

    // The gateway's signal strength and age records are not the meter's.
    const QVariantList records = plain->records();
    QCOMPARE(records.size(), 4);
    struct Expected {
        const char* quantity;
        const char* value;
        const char* unit;
        int storage;
        bool number;
    };
    const Expected expected[] = {
        {"quantityEnergy", "12345.678", "kWh", 0, true},
        {"quantityVolume", "305419.896", "m³", 0, true},
        {"quantityDate", "2026-12-01", "", 1, false},
        {"quantityDateTime", "", "", 0, false},
    };
    for (int i = 0; i < records.size(); ++i) {
        const QVariantMap record = records.at(i).toMap();
        QCOMPARE(termKey(record.value(QStringLiteral("quantity"))), QString::fromLatin1(expected[i].quantity));
        QCOMPARE(record.value(QStringLiteral("value")).toString(), QString::fromUtf8(expected[i].value));
        QCOMPARE(record.value(QStringLiteral("unit")).toString(), QString::fromUtf8(expected[i].unit));
        QCOMPARE(record.value(QStringLiteral("storage")).toInt(), expected[i].storage);
        QCOMPARE(record.value(QStringLiteral("tariff")).toInt(), 0);
        QCOMPARE(record.value(QStringLiteral("number")).toBool(), expected[i].number);
        QCOMPARE(termKey(record.value(QStringLiteral("function"))), QStringLiteral("functionInstantaneous"));
    }
    QCOMPARE(records.at(2).toMap().value(QStringLiteral("raw")).toString(), QStringLiteral("42 6C 41 3C"));
    // The record no date fits says why, instead of a made-up date.
    QVERIFY(!records.at(3).toMap().value(QStringLiteral("error")).toString().isEmpty());

    // The same readout again changes nothing the pane would redraw.
    QVERIFY(testRead(plain));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(plain->records(), records);
}

void TestMeterReadoutE2E::undecryptableReadoutLeavesNoRecords()
{
    QVERIFY(testRead(secret));
    QVERIFY(secret->couldDecrypt());
    QCOMPARE(secret->records().size(), 4);
    QVERIFY(testRead(plain));
    const QVariantList plainRecords = plain->records();

    // The gateway's key no longer fits: the meter's readout is a container nobody can read.
    QVERIFY(line.updateGateway(kGateway, [](SimGateway& g) { g.whitelist[1].key[0] ^= 0xFF; }));
    QVERIFY(testRead(secret));
    QVERIFY(!secret->couldDecrypt());
    QVERIFY(secret->records().isEmpty());
    // Another meter's readout stays its own.
    QCOMPARE(plain->records(), plainRecords);
}

void TestMeterReadoutE2E::storeKeyOpensTheTelegramHere()
{
    QVERIFY(testRead(secret));
    const QVariantList byGateway = secret->records();
    QCOMPARE(byGateway.size(), 4);
    QCOMPARE(secret->storeKeyProof(), int(GuiMeter::StoreKeyUntested));
    QVERIFY(!secret->undecryptedReply());

    // The gateway loses the key: the meter's own telegram comes unopened. The store has none.
    QString storeKey;
    BackendHooks::setKeyLookup([&storeKey](MbusSecondaryAddress address) {
        return address == kSecret && !storeKey.isEmpty() ? MbusResult<std::string>{1, storeKey.toStdString()}
                                                         : MbusResult<std::string>{0, std::string()};
    });
    QVERIFY(line.updateGateway(kGateway, [](SimGateway& g) { g.whitelist[1].hasKey = false; }));
    QVERIFY(testRead(secret));
    QVERIFY(secret->undecryptedReply());
    QCOMPARE(secret->storeKeyProof(), int(GuiMeter::StoreKeyMissing));
    QVERIFY(secret->records().isEmpty() && !secret->recordsDecryptedHere());
    QVERIFY(!secret->storeKeyProven());

    // A wrong key arrives in the store: it is tried on the telegram and found wrong.
    storeKey = QStringLiteral("D8423E7932427176A233B7A76887BB62");
    secret->loadKeyFromKeyStore();
    QCOMPARE(secret->storeKeyProof(), int(GuiMeter::StoreKeyDoesNotOpen));
    QVERIFY(secret->records().isEmpty() && !secret->recordsDecryptedHere());

    // The meter's own key opens it: the readings show, decrypted here; the gateway still
    // cannot decrypt, so the data status says so.
    storeKey = QStringLiteral("00112233445566778899aabbccddeeff");
    secret->loadKeyFromKeyStore();
    QCOMPARE(secret->storeKeyProof(), int(GuiMeter::StoreKeyOpens));
    QVERIFY(secret->storeKeyProven());
    QVERIFY(secret->recordsDecryptedHere());
    QCOMPARE(secret->records(), byGateway);
    QVERIFY(!secret->couldDecrypt());
    QCOMPARE(secret->dataStatus(), int(TaveloEnums::TAVELO_STATUS_DATA_DECRYPTION_ERROR));

    // The next telegram is opened as well (the access number moved on).
    line.advanceTime(60);
    QVERIFY(testRead(secret));
    QVERIFY(secret->recordsDecryptedHere());
    QCOMPARE(secret->records(), byGateway);

    // Once the gateway decrypts again, the readings are its own and nothing is kept.
    QVERIFY(line.updateGateway(kGateway, [](SimGateway& g) { g.whitelist[1].hasKey = true; }));
    QVERIFY(testRead(secret));
    QVERIFY(secret->couldDecrypt());
    QVERIFY(!secret->recordsDecryptedHere());
    QVERIFY(!secret->undecryptedReply());
    QCOMPARE(secret->storeKeyProof(), int(GuiMeter::StoreKeyUntested));
    QCOMPARE(secret->records(), byGateway);
}

QTEST_MAIN(TestMeterReadoutE2E)
#include "tst_meterreadout_e2e.moc"
