// The engine over TCP: a level converter on the network in front of the simulated line. The
// same search and gateway commands as on a serial port; a dropped connection is a link error
// and the engine connects again cleanly.
#include "app/TaveloApplicationSettings.h"
#include "gateway/MbusGateway.h"
#include "mbus/Mbus.h"
#include "mbuslink/mbus.h"
#include "sim/SimLine.h"
#include "sim/SimTcpBridge.h"

#include "E2eAwait.h"

#include <QtTest>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

using namespace sim;

namespace {

// The search test expects both gateways by id, A before B: 21400101 and 51400102. The ids differ
// in their first digit, so the search tells the two apart at its first level.
const SimAddress kGatewayA = simGatewayAddress(21400101);
const SimAddress kGatewayB = simGatewayAddress(51400102);

// The number goes into the id, so meterAddress(3) has the id 50010003. The other address parts are
// the same for each meter.
SimAddress meterAddress(int i)
{
    return simAddress(static_cast<std::uint32_t>(50010000 + i), "ABC", 0x01, 0x07);
}

} // namespace

// One line and one bridge serve the whole class, while init() gives each test its own engine.
// settings is declared before mbus, which is built with its address and must not outlive it.
class TestTcpE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void searchFindsEveryGateway();
    void gatewayReadsOverTcp();
    void droppedConnectionIsLinkErrorAndReconnects();
    void slowLineBehindTheConverterGetsEachFrameOnce();
    void unreachableConverterFailsToStart();

private:
    SimLine line;
    SimTcpBridge bridge;
    TaveloApplicationSettings settings;
    std::unique_ptr<Mbus> mbus;
    // Raised in the engine's error callback and polled by the tests; atomic, so that the callback
    // may come from another thread.
    std::atomic<int> linkErrors{0};
    std::string device;
};

// The order matters: the bridge needs the pty that line.start() returns, and device needs the port
// that bridge.start() returns when it is asked for port 0.
void TestTcpE2E::initTestCase()
{
    const std::string pty = line.start();
    QVERIFY2(!pty.empty(), line.lastError().c_str());
    const int port = bridge.start(pty, 0, lineknobs::baud(9600));
    QVERIFY2(port > 0, bridge.lastError().c_str());
    device = "127.0.0.1:" + std::to_string(port);
    settings.setReadTimeout(300);
    settings.setWriteTimeout(300);
}

// Clears what the last test left on the line, faults included, before a new engine connects. The
// bridge keeps running, so its count of accepted clients goes on from test to test.
void TestTcpE2E::init()
{
    line.clear();
    line.clearFailures();
    lineknobs::apply(line);
    for (SimAddress address : {kGatewayA, kGatewayB}) {
        SimGateway g;
        g.address = address;
        g.firmware = "1.10.0";
        g.mode = SimMode::T;
        // The signal strengths fall by one from entry to entry, from -60 to -71, so a test can
        // tell which entry a value belongs to.
        for (int i = 0; i < 12; ++i)
            g.radioScanList.push_back({meterAddress(i), static_cast<std::int8_t>(-60 - i), i % 2 == 0, 0.0});
        line.addGateway(g);
    }
    // Set to zero before the engine exists, so that errors count for the current test alone.
    linkErrors = 0;
    mbus = std::make_unique<Mbus>(&settings);
    mbus->setDevice(device);
    mbus->setBaudrate(static_cast<uint16_t>(lineknobs::baud(9600)));
    mbus->setErrorCallback([this](bool) { ++linkErrors; });
    QVERIFY(mbus->start());
}

void TestTcpE2E::cleanup()
{
    if (mbus)
        mbus->stop();
    mbus.reset();
}

void TestTcpE2E::cleanupTestCase()
{
    bridge.stop();
    line.stop();
}

void TestTcpE2E::searchFindsEveryGateway()
{
    // The callback shares ownership of the list and its mutex, so both stay valid however late it
    // is called.
    auto found = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    AWAIT(void*, done, mbus->scanSecondaryAddresses(
                           [found, mutex](_mbus_handle*, _mbus_frame* frame) {
                               std::lock_guard<std::mutex> lock(*mutex);
                               found->push_back(mbus_frame_get_secondary_address(frame));
                           },
                           cb));
    QCOMPARE(done.status, 1);
    std::lock_guard<std::mutex> lock(*mutex);
    // Each string is the gateway's id followed by the rest of its address. Comparing the whole
    // list also checks the order and that no gateway is reported twice.
    QCOMPARE(*found, (std::vector<std::string>{"2140010158450136", "5140010258450136"}));
    QCOMPARE(linkErrors.load(), 0);
}

void TestTcpE2E::gatewayReadsOverTcp()
{
    MbusGateway gateway(mbus.get(), MbusAddress(kGatewayB));
    AWAIT(GatewayData, state, gateway.readGateway(cb));
    QCOMPARE(state.status, 1);
    QCOMPARE(state.value.firmwareVersion, std::string("1.10.0"));
    QCOMPARE(int(state.value.radioScanListEntries), 12);
    AWAIT(std::list<RadioScanListEntry>, scanList, gateway.readRadioScanList(cb));
    QCOMPARE(scanList.status, 1);
    // Keyed by address: an entry read twice would leave fewer than twelve. In the loop below a
    // missing meter would read as 0, which matches no expected value.
    std::map<MbusSecondaryAddress, int> heard;
    for (const RadioScanListEntry& e : scanList.value)
        heard[e.secondaryAddress] = e.rssi;
    QCOMPARE(int(heard.size()), 12);
    for (int i = 0; i < 12; ++i)
        QCOMPARE(heard[MbusSecondaryAddress(meterAddress(i))], -60 - i);
    QCOMPARE(linkErrors.load(), 0);
}

void TestTcpE2E::droppedConnectionIsLinkErrorAndReconnects()
{
    // The gateway answers late, so the engine is waiting for bytes when the connection drops.
    SimFailure late;
    // 250 ms is less than the read timeout of 300 ms, so the answer would still count. It only
    // holds the exchange open long enough for the connection to be dropped in the middle.
    late.kind = SimFailureKind::Late;
    late.lateMs = 250;
    line.setDeviceFailure(kGatewayA, late);
    line.clearJournal();
    MbusGateway gateway(mbus.get(), MbusAddress(kGatewayA));
    // A std::promise cannot be copied; behind a shared pointer the callback can be, and the
    // promise lives as long as the callback does.
    auto promise = std::make_shared<std::promise<MbusResult<GatewayData>>>();
    auto future = promise->get_future();
    gateway.readGateway([promise](MbusResult<GatewayData> r) { promise->set_value(r); });
    // The journal was cleared just before, so the first master frame belongs to this read.
    // Dropping the connection earlier could miss the exchange.
    QVERIFY(line.waitForJournal(
        [](const std::vector<SimJournalEvent>& events) {
            return std::any_of(events.begin(), events.end(),
                               [](const SimJournalEvent& e) { return e.kind == SimJournalEvent::Kind::MasterFrame; });
        },
        10000));
    // Taken before the drop, so that exactly one more client afterwards means exactly one new
    // connection.
    const int clients = bridge.acceptedClients();
    bridge.dropClient();
    QCOMPARE(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    QCOMPARE(future.get().status, 0);
    QTRY_COMPARE_WITH_TIMEOUT(linkErrors.load(), 1, 10000);

    // Stop and start, as the bus view-model does after a link error: a new connection.
    line.clearFailures();
    QVERIFY(mbus->stop());
    QVERIFY(mbus->start());
    AWAIT(GatewayData, state, gateway.readGateway(cb));
    QCOMPARE(state.status, 1);
    QCOMPARE(int(state.value.radioScanListEntries), 12);
    QCOMPARE(bridge.acceptedClients(), clients + 1);
    // Still the one error from the drop: neither the restart nor the read after it added another.
    QCOMPARE(linkErrors.load(), 1);
}

void TestTcpE2E::slowLineBehindTheConverterGetsEachFrameOnce()
{
    // The converter's M-Bus side runs at 300 baud: the 17-byte selection takes 623 ms on the
    // line, twice the read timeout. The engine must not take the time the frame spends on the
    // line for a gateway that does not answer and send it again.
    SimLine slow;
    // At 11 bits a byte the 17-byte selection is 187 bits, which take 623 ms at 300 baud.
    slow.setPacing(true);
    slow.setBaudRate(300);
    SimGateway g;
    g.address = kGatewayB;
    g.firmware = "1.10.0";
    g.mode = SimMode::T;
    slow.addGateway(g);
    const std::string pty = slow.start();
    QVERIFY2(!pty.empty(), slow.lastError().c_str());
    SimTcpBridge converter;
    const int port = converter.start(pty, 0, 300);
    QVERIFY2(port > 0, converter.lastError().c_str());
    Mbus engine(&settings);
    engine.setDevice("127.0.0.1:" + std::to_string(port));
    engine.setBaudrate(300);
    QVERIFY(engine.start());
    MbusGateway gateway(&engine, MbusAddress(kGatewayB));
    AWAIT(GatewayData, state, gateway.readGateway(cb));
    // All three are stopped before the checks, in the reverse of their starting order, because a
    // failed check leaves the function at once. The journal can still be read after the stop.
    engine.stop();
    converter.stop();
    slow.stop();
    QCOMPARE(state.status, 1);
    QCOMPARE(state.value.firmwareVersion, std::string("1.10.0"));
    std::vector<std::vector<std::uint8_t>> sent;
    for (const SimJournalEvent& e : slow.journal()) {
        if (e.kind == SimJournalEvent::Kind::MasterFrame)
            sent.push_back(e.bytes);
    }
    // With fewer than two frames the loop below would compare nothing and pass. A repeated frame
    // shows as two equal neighbours.
    QVERIFY(sent.size() >= 2);
    for (size_t i = 1; i < sent.size(); ++i)
        QVERIFY2(sent[i] != sent[i - 1], qPrintable(QStringLiteral("frame %1 was sent twice").arg(i)));
}

void TestTcpE2E::unreachableConverterFailsToStart()
{
    // Nobody listens on the bridge's port once it is stopped.
    SimTcpBridge closed;
    // Starting and stopping a bridge gives a port number that was free a moment ago and has no
    // listener now.
    const int port = closed.start(line.devicePath(), 0);
    QVERIFY(port > 0);
    closed.stop();
    Mbus engine(&settings);
    engine.setDevice("127.0.0.1:" + std::to_string(port));
    engine.setBaudrate(9600);
    QVERIFY(!engine.start());
    engine.stop();
}

QTEST_GUILESS_MAIN(TestTcpE2E)
#include "tst_tcp_e2e.moc"
