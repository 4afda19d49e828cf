// Gateway commands at the edges of timing: a slow paced line, answers later than the read
// timeout, late list pages. A command must reach the gateway once, a list must be exact or
// refused, whatever the timing.
#include "app/TaveloApplicationSettings.h"
#include "gateway/MbusGateway.h"
#include "mbus/Mbus.h"
#include "sim/SimLine.h"

#include "E2eAwait.h"

#include <QtTest>

#include <chrono>
#include <future>
#include <memory>

using namespace sim;

namespace {

const SimAddress kGatewayAddress = simGatewayAddress(12345678);
const std::array<std::uint8_t, 16> kKey{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

SimAddress meterAddress(int i)
{
    return simAddress(static_cast<std::uint32_t>(10000000 + i), "ABC", 0x01, 0x07);
}


} // namespace

class TestLineTimingE2E : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void slowLineSendsEachCommandOnce_data();
    void slowLineSendsEachCommandOnce();
    void lateAcknowledgementDeletesOnce();
    void latePagesGiveExactListOrFailure_data();
    void latePagesGiveExactListOrFailure();
    void unsureCommandIsRepeatedOnlyWhenHarmless_data();
    void unsureCommandIsRepeatedOnlyWhenHarmless();

private:
    void startEngine(int baud, int readTimeout);
    void addWhitelist(int entries);
    std::vector<std::vector<std::uint8_t>> masterFrames() const;
    QStringList effects(const QString& prefix) const;

    std::unique_ptr<SimLine> line;
    std::unique_ptr<TaveloApplicationSettings> settings;
    std::unique_ptr<Mbus> mbus;
    std::unique_ptr<MbusGateway> gateway;
};

void TestLineTimingE2E::init()
{
    line = std::make_unique<SimLine>();
    SimGateway g;
    g.address = kGatewayAddress;
    line->addGateway(g);
    settings = std::make_unique<TaveloApplicationSettings>();
}

void TestLineTimingE2E::cleanup()
{
    gateway.reset();
    if (mbus)
        mbus->stop();
    mbus.reset();
    line->stop();
    line.reset();
    settings.reset();
}

void TestLineTimingE2E::startEngine(int baud, int readTimeout)
{
    const std::string port = line->start();
    QVERIFY2(!port.empty(), line->lastError().c_str());
    settings->setReadTimeout(readTimeout);
    settings->setWriteTimeout(300);
    mbus = std::make_unique<Mbus>(settings.get());
    mbus->setDevice(port);
    mbus->setBaudrate(static_cast<uint16_t>(baud));
    QVERIFY(mbus->start());
    gateway = std::make_unique<MbusGateway>(mbus.get(), MbusAddress(kGatewayAddress));
}

void TestLineTimingE2E::addWhitelist(int entries)
{
    line->updateGateway(kGatewayAddress, [&](SimGateway& g) {
        for (int i = 0; i < entries; ++i) {
            SimWhitelistEntry e;
            e.address = meterAddress(i);
            e.hasKey = true;
            e.key = kKey;
            g.whitelist.push_back(e);
        }
    });
}

std::vector<std::vector<std::uint8_t>> TestLineTimingE2E::masterFrames() const
{
    std::vector<std::vector<std::uint8_t>> frames;
    for (const SimJournalEvent& e : line->journal())
        if (e.kind == SimJournalEvent::Kind::MasterFrame)
            frames.push_back(e.bytes);
    return frames;
}

QStringList TestLineTimingE2E::effects(const QString& prefix) const
{
    QStringList found;
    for (const SimJournalEvent& e : line->journal()) {
        const QString effect = QString::fromStdString(e.effect);
        if (e.kind == SimJournalEvent::Kind::Command && effect.startsWith(prefix))
            found << effect;
    }
    return found;
}

// At 300 baud a byte takes 36.7 ms: every long command frame outlasts a 500 or 700 ms read
// timeout on the wire. The answer window opens when the last byte has left.
void TestLineTimingE2E::slowLineSendsEachCommandOnce_data()
{
    QTest::addColumn<int>("readTimeout");
    QTest::newRow("default read timeout") << 700;
    QTest::newRow("500 ms read timeout") << 500;
}

void TestLineTimingE2E::slowLineSendsEachCommandOnce()
{
    QFETCH(int, readTimeout);
    addWhitelist(2);
    line->setPacing(true);
    startEngine(300, readTimeout);

    {
        AWAIT(void*, r, gateway->addWhitelistEntry(10, meterAddress(7), cb));
        QCOMPARE(r.status, 1);
    }
    {
        AWAIT(void*, r, gateway->setKey(10, std::string(kKey.begin(), kKey.end()), cb));
        QCOMPARE(r.status, 1);
    }
    {
        AWAIT(void*, r, gateway->configureGateway(TaveloEnums::TransmissionModeT, true, true, cb));
        QCOMPARE(r.status, 1);
    }
    {
        AWAIT(void*, r, gateway->deleteWhitelistEntry(8, cb));
        QCOMPARE(r.status, 1);
    }

    // Selection and command of each of the four: eight frames, none of them twice.
    QCOMPARE(masterFrames().size(), size_t(8));
    QCOMPARE(effects("whitelist entry deleted").size(), 1);
    const SimGateway g = *line->gateway(kGatewayAddress);
    QCOMPARE(g.whitelist.size(), size_t(2));
    QCOMPARE(g.whitelist[0].address, meterAddress(7)); // moved from slot 10 into slot 8
    QVERIFY(g.whitelist[0].hasKey);
    QCOMPARE(g.whitelist[1].address, meterAddress(1));
    QCOMPARE(g.mode, SimMode::T);
}

// The gateway moves its highest entry into a deleted slot: a repeated delete removes a
// second meter. A late acknowledgement must be taken, not answered by sending again.
void TestLineTimingE2E::lateAcknowledgementDeletesOnce()
{
    addWhitelist(5);
    SimFailure late;
    late.kind = SimFailureKind::Late;
    late.lateMs = 400;
    line->setDeviceFailure(kGatewayAddress, late);
    startEngine(9600, 300);

    AWAIT(void*, r, gateway->deleteWhitelistEntry(8, cb));
    QCOMPARE(r.status, 1);
    QCOMPARE(effects("whitelist entry deleted").size(), 1);
    QCOMPARE(line->gateway(kGatewayAddress)->whitelist.size(), size_t(4));

    // Later commands are not answered by the stray acknowledgements of earlier ones.
    AWAIT(std::list<WhitelistEntry>, list, gateway->readWhitelist(cb));
    QCOMPARE(list.status, 1);
    QCOMPARE(list.value.size(), size_t(4));
    QCOMPARE(effects("whitelist entry deleted").size(), 1);
}

// Slots follow from list positions: a list read may fail, but never deliver a page twice or
// lose one.
void TestLineTimingE2E::latePagesGiveExactListOrFailure_data()
{
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<double>("probability");
    QTest::addColumn<bool>("mustSucceed");
    QTest::newRow("a third of the replies 400 ms late") << 400 << 0.3 << true;
    QTest::newRow("a third of the replies 700 ms late") << 700 << 0.3 << false;
}

void TestLineTimingE2E::latePagesGiveExactListOrFailure()
{
    QFETCH(int, lateMs);
    QFETCH(double, probability);
    QFETCH(bool, mustSucceed);

    std::vector<SimScanEntry> model;
    for (int i = 0; i < 45; ++i)
        model.push_back({meterAddress(i), static_cast<std::int8_t>(-40 - i), i % 3 == 0, 0.0});
    line->updateGateway(kGatewayAddress, [&](SimGateway& g) { g.radioScanList = model; });
    QStringList expected;
    for (size_t page = 0; page * 20 < model.size(); ++page) {
        const size_t end = std::min(model.size(), page * 20 + 20);
        for (size_t i = end; i > page * 20; --i)
            expected << QString::number(model[i - 1].address, 16);
    }
    SimFailure late;
    late.kind = SimFailureKind::Late;
    late.lateMs = lateMs;
    late.probability = probability;
    line->setSeed(11);
    line->setDeviceFailure(kGatewayAddress, late);
    startEngine(9600, 300);
    // A failed read is a link error for the engine's owner; here the engine simply goes on.

    int exact = 0;
    for (int read = 0; read < 6; ++read) {
        AWAIT(std::list<RadioScanListEntry>, r, gateway->readRadioScanList(cb));
        QStringList received;
        for (const RadioScanListEntry& e : r.value)
            received << QString::number(e.secondaryAddress, 16);
        if (r.status == 1) {
            QCOMPARE(received, expected);
            ++exact;
        } else {
            QCOMPARE(r.status, 0);
            QVERIFY(received.isEmpty());
        }
    }
    if (mustSucceed)
        QCOMPARE(exact, 6);
}

// An acknowledgement that comes back garbled or not at all leaves open whether the gateway
// carried the command out. Sending a delete again would remove a second meter; setting the
// same key twice changes nothing, so that command is still repeated.
void TestLineTimingE2E::unsureCommandIsRepeatedOnlyWhenHarmless_data()
{
    QTest::addColumn<bool>("isDelete");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("carriedOut");
    const int garbled = int(SimFailureKind::Garbled);
    const int dropAck = int(SimFailureKind::DropAck);
    const int ignoredOnce = int(SimFailureKind::NthTry);
    QTest::newRow("delete, garbled ack") << true << garbled << 0 << 1 << 1;
    QTest::newRow("delete, ack dropped") << true << dropAck << 0 << 1 << 1;
    QTest::newRow("delete, frame lost") << true << ignoredOnce << 0 << 1 << 0;
    QTest::newRow("set key, garbled ack") << false << garbled << 0 << 3 << 3;
    QTest::newRow("set key, frame lost") << false << ignoredOnce << 1 << 2 << 1;
}

void TestLineTimingE2E::unsureCommandIsRepeatedOnlyWhenHarmless()
{
    QFETCH(bool, isDelete);
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(int, sent);
    QFETCH(int, carriedOut);
    addWhitelist(5);
    line->updateGateway(kGatewayAddress, [](SimGateway& g) { g.primaryAddress = 3; });
    SimFailure failure;
    failure.kind = SimFailureKind(kind);
    failure.nth = 2;
    line->setDeviceFailure(kGatewayAddress, failure);
    startEngine(9600, 300);
    // By primary address: the command is the only frame, no selection before it.
    MbusGateway byPrimary(mbus.get(), MbusAddress(static_cast<MbusPrimaryAddress>(3)));

    if (isDelete) {
        AWAIT(void*, r, byPrimary.deleteWhitelistEntry(8, cb));
        QCOMPARE(r.status, status);
    } else {
        AWAIT(void*, r, byPrimary.setKey(9, std::string(kKey.begin(), kKey.end()), cb));
        QCOMPARE(r.status, status);
    }
    QCOMPARE(int(masterFrames().size()), sent);
    const QString effect = isDelete ? "whitelist entry deleted" : "key stored";
    QCOMPARE(effects(effect).size(), carriedOut);
    QCOMPARE(int(line->gateway(kGatewayAddress)->whitelist.size()), isDelete ? 5 - carriedOut : 5);
}

QTEST_GUILESS_MAIN(TestLineTimingE2E)
#include "tst_linetiming_e2e.moc"
