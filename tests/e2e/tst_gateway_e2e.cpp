// Gateway and meter commands through the real engine against the simulated line on a pty.
#include "app/TaveloApplicationSettings.h"
#include "gateway/MbusGateway.h"
#include "gateway/MbusMeter.h"
#include "mbus/Mbus.h"
#include "sim/SimLine.h"

#include "E2eAwait.h"

#include <QtTest>

#include <chrono>
#include <future>
#include <memory>

using namespace sim;

namespace {

// The gateway that init() puts on the line before each test. It is both the lookup key into the
// simulator and the address the shared MbusGateway is built with, so the two sides always mean the
// same device.
const SimAddress kGatewayAddress = simGatewayAddress(12345678);
// Given to the simulated meter as its own key and sent to the gateway through setKey(), so a
// stored key matches the encrypted meter.
const std::array<std::uint8_t, 16> kKey{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// Volume (4 value bytes) and flow (2 value bytes).
const std::vector<std::uint8_t> kMeterRecords{0x04, 0x13, 0x78, 0x56, 0x34, 0x12, 0x02, 0x3B, 0x22, 0x11};
// The value bytes of kMeterRecords without the two header bytes before each value (04 13 and 02
// 3B). They are least significant byte first: 0x12345678 is 305419896 and 0x1122 is 4386, the
// digits meterReadingClasses() expects in its display texts.
const std::vector<unsigned char> kMeterValues{0x78, 0x56, 0x34, 0x12, 0x22, 0x11};

// Only the first argument varies, so different values of i give different meters, and the same i
// names the same meter in the simulator and in the expectations.
SimAddress meterAddress(int i)
{
    return simAddress(static_cast<std::uint32_t>(10000000 + i), "ABC", 0x01, 0x07);
}

// Built from an iterator pair because a key may contain zero bytes. kKey starts with 0x00, so
// building it as a C string would give an empty string.
std::string keyString(const std::array<std::uint8_t, 16>& key)
{
    return std::string(key.begin(), key.end());
}


} // namespace

// The line, the engine and the gateway object are built once and shared, while init() resets the
// simulated devices before each test, so tests do not depend on each other. A test prepares the
// simulator directly, issues a command through AWAIT with cb as its completion callback, then
// compares the returned status and value with the simulator's state and its journal.
class TestGatewayE2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void readGatewayReturnsModel();
    void stateCommandsChangeGateway();
    void unknownModeIsRefused_data();
    void unknownModeIsRefused();
    void radioScanListAcrossPagesAndDelete();
    void whitelistCommands();
    void fullWhitelistReadsBack();
    void meterInformation();
    void meterReadingClasses();
    void primaryAddressedGateway();

private:
    QStringList gatewayEffects() const;
    void expectEffect(const QString& prefix) const;

    // Members are destroyed in reverse order: the gateway before the engine it points to, and the
    // engine before the settings it was given and the line it is connected to.
    SimLine line;
    TaveloApplicationSettings settings;
    std::unique_ptr<Mbus> mbus;
    std::unique_ptr<MbusGateway> gateway;
};

void TestGatewayE2E::initTestCase()
{
    // The line has to run first because start() supplies the port the engine opens. An empty name
    // means failure, with the reason in lastError().
    const std::string port = line.start();
    QVERIFY2(!port.empty(), line.lastError().c_str());
    lineknobs::apply(line);
    settings.setReadTimeout(300);
    settings.setWriteTimeout(300);
    mbus = std::make_unique<Mbus>(&settings);
    mbus->setDevice(port);
    // The rate is passed as a 16-bit value, so it has to stay at or below 65535.
    mbus->setBaudrate(static_cast<uint16_t>(lineknobs::baud(9600)));
    QVERIFY(mbus->start());
    gateway = std::make_unique<MbusGateway>(mbus.get(), MbusAddress(kGatewayAddress));
}

// Takes things down in the opposite order of initTestCase(), so the engine stops while its line
// still exists. Qt Test also calls this after a failed initTestCase(), when mbus may still be
// null.
void TestGatewayE2E::cleanupTestCase()
{
    gateway.reset();
    if (mbus) {
        mbus->stop();
    }
    mbus.reset();
    line.stop();
}

// Qt Test runs this before each test function and each data row. The mode CT and the reporting
// flags left at their defaults are the baseline that unknownModeIsRefused() checks against.
void TestGatewayE2E::init()
{
    line.clear();
    SimGateway g;
    g.address = kGatewayAddress;
    g.firmware = "1.10.0";
    g.mode = SimMode::CT;
    line.addGateway(g);
    // Comes last so that the journal holds only what the test itself causes, whatever the setup
    // above has recorded.
    line.clearJournal();
}

QStringList TestGatewayE2E::gatewayEffects() const
{
    QStringList effects;
    for (const SimJournalEvent& e : line.journal()) {
        // The journal also holds other kinds of events, such as master frames, so both the kind
        // and the device are checked.
        if (e.kind == SimJournalEvent::Kind::Command && e.device == kGatewayAddress) {
            effects << QString::fromStdString(e.effect);
        }
    }
    return effects;
}

// Passes if some effect starts with the prefix and no effect of this gateway since init() starts
// with "ignored", so an earlier ignored command in the same test fails here too. QVERIFY2 returns
// only from this helper: a failure is recorded, but the calling test carries on.
void TestGatewayE2E::expectEffect(const QString& prefix) const
{
    const QStringList effects = gatewayEffects();
    const bool found = std::any_of(effects.begin(), effects.end(), [&](const QString& e) { return e.startsWith(prefix); });
    if (!found) {
        qWarning() << "gateway journal:" << effects;
    }
    QVERIFY2(found, qPrintable("no journal entry " + prefix));
    for (const QString& e : effects) {
        QVERIFY2(!e.startsWith("ignored"), qPrintable(e));
    }
}

void TestGatewayE2E::readGatewayReturnsModel()
{
    // The state is written straight into the simulator, so the read is tested without relying on
    // the write commands. Firmware and mode differ from those set by init(), which shows that the
    // values come from this model.
    line.updateGateway(kGatewayAddress, [](SimGateway& g) {
        g.mode = SimMode::C;
        g.rssiActive = true;
        g.firmware = "1.7.12";
        for (int i = 0; i < 25; ++i) {
            g.radioScanList.push_back({meterAddress(i), static_cast<std::int8_t>(-60), false, 0.0});
        }
        for (int i = 0; i < 3; ++i) {
            SimWhitelistEntry e;
            e.address = meterAddress(i);
            g.whitelist.push_back(e);
        }
    });

    AWAIT(GatewayData, r, gateway->readGateway(cb));
    QCOMPARE(r.status, 1);
    // The mode arrives as a numeric code. Across these tests C reads as 5, T as 3 and S as 1.
    QCOMPARE(int(r.value.transmissionMode), 5);
    QCOMPARE(int(r.value.radioScanListEntries), 25);
    QCOMPARE(int(r.value.whitelistEntries), 3);
    QCOMPARE(QString::fromStdString(r.value.firmwareVersion), QString("1.7.12"));
    QCOMPARE(r.value.rssiActive, true);
    QCOMPARE(r.value.ageActive, false);
    expectEffect("state readout selected");
}

void TestGatewayE2E::stateCommandsChangeGateway()
{
    {
        // The second argument is age reporting and the third is RSSI reporting. This block sends
        // true, false and the next one false, true, so swapped flags would show up.
        AWAIT(void*, r, gateway->configureGateway(TaveloEnums::TransmissionModeS, true, false, cb));
        QCOMPARE(r.status, 1);
        const SimGateway g = *line.gateway(kGatewayAddress);
        QCOMPARE(g.mode, SimMode::S);
        QCOMPARE(g.ageActive, true);
        QCOMPARE(g.rssiActive, false);
        expectEffect("mode set to");
        expectEffect("age reporting on");
        expectEffect("RSSI reporting off");
    }
    {
        AWAIT(void*, r, gateway->configureGateway(TaveloEnums::TransmissionModeT, false, true, cb));
        QCOMPARE(r.status, 1);
        const SimGateway g = *line.gateway(kGatewayAddress);
        QCOMPARE(g.mode, SimMode::T);
        QCOMPARE(g.ageActive, false);
        QCOMPARE(g.rssiActive, true);
        AWAIT(GatewayData, state, gateway->readGateway(cb));
        QCOMPARE(int(state.value.transmissionMode), 3);
        QCOMPARE(state.value.rssiActive, true);
        QCOMPARE(state.value.ageActive, false);
    }
    {
        AWAIT(void*, r, gateway->changeTransmissionMode(TaveloEnums::TransmissionModeC, cb));
        QCOMPARE(r.status, 1);
        QCOMPARE(line.gateway(kGatewayAddress)->mode, SimMode::C);
    }
    {
        // Cleared first, so that finding it true afterwards proves the command had an effect.
        line.updateGateway(kGatewayAddress, [](SimGateway& g) { g.installationMode = false; });
        AWAIT(void*, r, gateway->enterInstallationMode(cb));
        QCOMPARE(r.status, 1);
        QCOMPARE(line.gateway(kGatewayAddress)->installationMode, true);
    }
    {
        AWAIT(void*, r, gateway->setPrimaryAddress(42, cb));
        QCOMPARE(r.status, 1);
        // The lookup still works after the change because the simulator is asked by
        // kGatewayAddress, not by the primary address.
        QCOMPARE(line.gateway(kGatewayAddress)->primaryAddress, 42);
        expectEffect("primary address set to 42");
    }
}

// Qt Test pairs this with unknownModeIsRefused() by the _data suffix and runs that test once per
// row. Values in a row must follow the order of the columns.
void TestGatewayE2E::unknownModeIsRefused_data()
{
    QTest::addColumn<bool>("configure"); // configureGateway, else changeTransmissionMode
    QTest::addColumn<int>("mode");
    QTest::newRow("change to 4") << false << 4;
    QTest::newRow("change to 7") << false << 7;
    QTest::newRow("change to -1") << false << -1;
    QTest::newRow("configure with 4") << true << 4;
    QTest::newRow("configure with 255") << true << 255;
}

void TestGatewayE2E::unknownModeIsRefused()
{
    // The gateway would acknowledge code 0 and ignore it: success reported for nothing.
    QFETCH(bool, configure);
    QFETCH(int, mode);
    const auto unknown = static_cast<TaveloEnums::TransmissionMode>(mode);
    if (configure) {
        AWAIT(void*, r, gateway->configureGateway(unknown, true, true, cb));
        QCOMPARE(r.status, 0);
    } else {
        AWAIT(void*, r, gateway->changeTransmissionMode(unknown, cb));
        QCOMPARE(r.status, 0);
    }
    // init() emptied the journal, so a master frame found here can only come from the refused
    // call. The refusal must happen before anything is sent.
    for (const SimJournalEvent& e : line.journal()) {
        QVERIFY2(e.kind != SimJournalEvent::Kind::MasterFrame, "a frame went on the line");
    }
    const SimGateway g = *line.gateway(kGatewayAddress);
    QCOMPARE(g.mode, SimMode::CT);
    // The configure rows ask for both flags to be true, so false here shows that the valid part of
    // a refused request was not applied either.
    QCOMPARE(g.ageActive, false);
    QCOMPARE(g.rssiActive, false);
}

void TestGatewayE2E::radioScanListAcrossPagesAndDelete()
{
    std::vector<SimScanEntry> model;
    for (int i = 0; i < 45; ++i) {
        // Each entry gets its own RSSI, from -40 down to -84, which still fits in eight bits. With
        // every third entry encrypted, a mixed-up order or field is visible.
        model.push_back({meterAddress(i), static_cast<std::int8_t>(-40 - i), i % 3 == 0, 0.0});
    }
    line.updateGateway(kGatewayAddress, [&](SimGateway& g) { g.radioScanList = model; });

    AWAIT(std::list<RadioScanListEntry>, r, gateway->readRadioScanList(cb));
    QCOMPARE(r.status, 1);
    // Pages of 20, each listed from its highest slot down.
    QStringList expected;
    // For 45 entries the pages hold 20, 20 and 5, so the expected indices run 19 to 0, 39 to 20
    // and 44 to 40.
    for (size_t page = 0; page * 20 < model.size(); ++page) {
        const size_t end = std::min(model.size(), page * 20 + 20);
        // The unsigned index stays one above the element it reads, so the loop ends at 0 on the
        // first page instead of wrapping around.
        for (size_t i = end; i > page * 20; --i) {
            const SimScanEntry& e = model[i - 1];
            expected << QString("%1 %2 %3").arg(e.address, 16, 16, QChar('0')).arg(e.rssi).arg(e.encrypted);
        }
    }
    QStringList received;
    for (const RadioScanListEntry& e : r.value) {
        received << QString("%1 %2 %3").arg(e.secondaryAddress, 16, 16, QChar('0')).arg(e.rssi).arg(e.encrypted);
    }
    QCOMPARE(received, expected);

    AWAIT(void*, d, gateway->deleteRadioScanlist(cb));
    QCOMPARE(d.status, 1);
    QVERIFY(line.gateway(kGatewayAddress)->radioScanList.empty());
    expectEffect("radio scan list emptied");

    AWAIT(std::list<RadioScanListEntry>, empty, gateway->readRadioScanList(cb));
    // An empty list is a successful read, not a failure.
    QCOMPARE(empty.status, 1);
    QCOMPARE(empty.value.size(), size_t(0));
}

void TestGatewayE2E::whitelistCommands()
{
    for (int i = 0; i < 3; ++i) {
        // Slots start at 8 here, so slot 8 + i corresponds to index i in the simulator's
        // whitelist. The key for slot 9 below therefore belongs to index 1.
        AWAIT(void*, r, gateway->addWhitelistEntry(MbusSlot(8 + i), meterAddress(i), cb));
        QCOMPARE(r.status, 1);
    }
    {
        AWAIT(void*, r, gateway->setKey(9, keyString(kKey), cb));
        QCOMPARE(r.status, 1);
    }
    SimGateway g = *line.gateway(kGatewayAddress);
    QCOMPARE(g.whitelist.size(), size_t(3));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(g.whitelist[i].address, meterAddress(i));
        QCOMPARE(g.whitelist[i].hasKey, i == 1);
    }
    QVERIFY(g.whitelist[1].key == kKey);
    expectEffect("whitelist entry added at slot 10");
    expectEffect("key stored for slot 9");

    {
        AWAIT(std::list<WhitelistEntry>, r, gateway->readWhitelist(cb));
        QCOMPARE(r.status, 1);
        // The size is checked before the loop, which advances the iterator without comparing it
        // with end().
        QCOMPARE(r.value.size(), size_t(3));
        // One page, highest slot first.
        auto it = r.value.begin();
        for (int i = 2; i >= 0; --i, ++it) {
            QCOMPARE(it->secondaryAddress, meterAddress(i));
            QCOMPARE(it->hasKey, i == 1);
        }
    }
    {
        // The entry of the highest slot moves into the freed slot.
        AWAIT(void*, r, gateway->deleteWhitelistEntry(8, cb));
        QCOMPARE(r.status, 1);
        g = *line.gateway(kGatewayAddress);
        QCOMPARE(g.whitelist.size(), size_t(2));
        QCOMPARE(g.whitelist[0].address, meterAddress(2));
        QCOMPARE(g.whitelist[1].address, meterAddress(1));
        // Meter 1 stays in slot 9 and keeps its key while the entry from slot 10 moves into slot
        // 8.
        QVERIFY(g.whitelist[1].hasKey);
    }
    {
        AWAIT(void*, r, gateway->deleteWhitelist(cb));
        QCOMPARE(r.status, 1);
        QVERIFY(line.gateway(kGatewayAddress)->whitelist.empty());
        expectEffect("whitelist and keys emptied");
    }
}

void TestGatewayE2E::fullWhitelistReadsBack()
{
    line.updateGateway(kGatewayAddress, [](SimGateway& g) {
        for (int i = 0; i < 63; ++i) {
            SimWhitelistEntry e;
            e.address = meterAddress(i);
            // Alternating key flags make an entry that is off by one position fail on hasKey as
            // well as on its address.
            e.hasKey = i % 2 == 0;
            g.whitelist.push_back(e);
        }
    });
    AWAIT(std::list<WhitelistEntry>, r, gateway->readWhitelist(cb));
    QCOMPARE(r.status, 1);
    QCOMPARE(r.value.size(), size_t(63));
    // Pages of 18 (18, 18, 18, 9), each from its highest slot down.
    auto it = r.value.begin();
    for (int page = 0; page * 18 < 63; ++page) {
        const int end = std::min(63, page * 18 + 18);
        // The indices run 17 to 0, 35 to 18, 53 to 36 and 62 to 54. The iterator runs on across
        // pages because the result is one joined list.
        for (int i = end - 1; i >= page * 18; --i, ++it) {
            QCOMPARE(it->secondaryAddress, meterAddress(i));
            QCOMPARE(it->hasKey, i % 2 == 0);
        }
    }
}

void TestGatewayE2E::meterInformation()
{
    SimMeter m;
    m.address = meterAddress(1);
    m.mode = SimMode::T;
    m.intervalSeconds = 60;
    m.phaseSeconds = 5;
    m.records = kMeterRecords;
    line.addMeter(m);
    line.addLink({m.address, kGatewayAddress, -66});
    {
        AWAIT(void*, r, gateway->addWhitelistEntry(8, m.address, cb));
        QCOMPARE(r.status, 1);
    }
    // Time moves only after the meter is linked and whitelisted, so what it sends in these 30
    // seconds meets an existing entry.
    line.advanceTime(30);

    AWAIT(MbusMeterInfo, info, gateway->readMeterInfo(8, cb));
    const SimWhitelistEntry entry = line.gateway(kGatewayAddress)->whitelist.at(0);
    QVERIFY(entry.received);
    QCOMPARE(info.status, 1);
    QCOMPARE(int(info.value.rssi), int(entry.rssi));
    // Simulated time stands still while serving, so the age is exact.
    QCOMPARE(int(info.value.age), int(line.now() - entry.lastHeard));
    expectEffect("meter information of slot 8 selected");

    // Only slot 8 is filled, so asking for slot 20 has to fail.
    AWAIT(MbusMeterInfo, emptySlot, gateway->readMeterInfo(20, cb));
    QCOMPARE(emptySlot.status, 0);
}

// Covers the four outcomes of readMeter(): 1 for a decoded reading, 3 for an encrypted meter
// without a stored key, 2 for a whitelisted meter not yet heard, and 0 when the selection gets no
// acknowledgement.
void TestGatewayE2E::meterReadingClasses()
{
    SimMeter plain;
    plain.address = meterAddress(1);
    plain.intervalSeconds = 60;
    plain.phaseSeconds = 5;
    plain.records = kMeterRecords;
    SimMeter secret = plain;
    secret.address = meterAddress(2);
    secret.encrypted = true;
    secret.key = kKey;
    SimMeter silent = plain;
    silent.address = meterAddress(3);
    for (const SimMeter& m : {plain, secret, silent}) {
        line.addMeter(m);
        line.addLink({m.address, kGatewayAddress, -55});
        // The slot follows from the current whitelist size, giving 8, 9 and 10 for plain, secret
        // and silent. The setKey() call for slot 9 below relies on this order.
        AWAIT(void*, r, gateway->addWhitelistEntry(MbusSlot(8 + line.gateway(kGatewayAddress)->whitelist.size()), m.address, cb));
        QCOMPARE(r.status, 1);
    }
    line.removeMeter(silent.address);   // whitelisted, but never heard
    line.advanceTime(30);
    {
        // Age and RSSI reporting are both on, yet the data compared below must hold the meter's
        // value bytes alone.
        AWAIT(void*, r, gateway->configureGateway(TaveloEnums::TransmissionModeCaT, true, true, cb));
        QCOMPARE(r.status, 1);
    }

    MbusMeter plainMeter(gateway.get(), MbusAddress(plain.address));
    MbusMeter secretMeter(gateway.get(), MbusAddress(secret.address));
    MbusMeter silentMeter(gateway.get(), MbusAddress(silent.address));
    {
        AWAIT(MbusMeterData, r, plainMeter.readMeter(cb));
        QCOMPARE(r.status, 1);
        QCOMPARE(r.value.data, kMeterValues);
        QCOMPARE(r.value.records.size(), size_t(2));
        QCOMPARE(r.value.records[0].displayText(), std::string("305419.896 m³"));
        QCOMPARE(r.value.records[1].displayText(), std::string("4.386 m³/h"));
    }
    {
        AWAIT(MbusMeterData, r, secretMeter.readMeter(cb));
        QCOMPARE(r.status, 3);
        // A status other than 1 must not come with partial results, so both the raw bytes and the
        // records are empty.
        QVERIFY(r.value.data.empty());
        QVERIFY(r.value.records.empty());
    }
    {
        // No simulated time is advanced between storing the key and the second read, so the same
        // meter becomes readable without waiting for a later transmission.
        AWAIT(void*, k, gateway->setKey(9, keyString(kKey), cb));
        QCOMPARE(k.status, 1);
        AWAIT(MbusMeterData, r, secretMeter.readMeter(cb));
        QCOMPARE(r.status, 1);
        QCOMPARE(r.value.data, kMeterValues);
    }
    {
        AWAIT(MbusMeterData, r, silentMeter.readMeter(cb));
        QCOMPARE(r.status, 2);
    }
    {
        // Not whitelisted: nobody acknowledges the selection.
        MbusMeter stranger(gateway.get(), MbusAddress(meterAddress(9)));
        AWAIT(MbusMeterData, r, stranger.readMeter(cb));
        QCOMPARE(r.status, 0);
    }
}

void TestGatewayE2E::primaryAddressedGateway()
{
    line.updateGateway(kGatewayAddress, [](SimGateway& g) {
        g.primaryAddress = 7;
        g.mode = SimMode::S;
    });
    // A second gateway object on the same engine, addressed by 7 instead of by kGatewayAddress, so
    // its commands should need no selection first.
    MbusGateway byPrimary(mbus.get(), MbusAddress(static_cast<MbusPrimaryAddress>(7)));
    AWAIT(GatewayData, r, byPrimary.readGateway(cb));
    QCOMPARE(r.status, 1);
    QCOMPARE(int(r.value.transmissionMode), 1);
    {
        AWAIT(void*, p, byPrimary.setPrimaryAddress(9, cb));
        QCOMPARE(p.status, 1);
        QCOMPARE(line.gateway(kGatewayAddress)->primaryAddress, 9);
    }
    for (const SimJournalEvent& e : line.journal()) {
        // An M-Bus long frame starts with 0x68 and has the address at index 5 and the control
        // information at index 6, where 0x52 means selection. The size check keeps both indices in
        // range.
        if (e.kind == SimJournalEvent::Kind::MasterFrame && e.bytes.size() > 6 && e.bytes[0] == 0x68) {
            QVERIFY2(e.bytes[6] != 0x52, "selection frame sent to a primary-addressed gateway");
            // Even the command that changes the address to 9 is sent to 7, and nothing is sent
            // through this object afterwards, so 7 holds for all long frames.
            QCOMPARE(int(e.bytes[5]), 7);
        }
    }
}

// Runs the tests with a core application, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestGatewayE2E)
#include "tst_gateway_e2e.moc"
