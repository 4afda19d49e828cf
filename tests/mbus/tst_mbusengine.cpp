// The engine end to end against the line simulator on a pty: queue, worker,
// completions, discards, link and message errors, the exchange with
// acknowledgements and multi-frame replies, connect() and the frame log.

#include "EngineTestSupport.h"
#include "../e2e/LineKnobs.h"

#include "app/TaveloApplicationSettings.h"
#include "mbus/Mbus.h"
#include "mbus/MbusFrameLog.h"

#include "sim/SimPty.h"

#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <memory>
#include <poll.h>
#include <unistd.h>

using namespace enginetest;

namespace {

// The one gateway init() puts on the line. In replies its identification number comes low byte
// first, as 78 56 34 12, which readStateThroughSelection() checks.
const sim::SimAddress Gateway = sim::simGatewayAddress(12345678);
// Not on the simulated line, so a selection of it stays unanswered; the tests use it to force a
// time-out.
const sim::SimAddress Absent = sim::simGatewayAddress(87654321);
// The primary address reaches the gateway without a selection, which keeps the journal free of
// selection frames in dataRetryLimit().
const int GatewayPrimary = 3;
// Upper bound for one wait in milliseconds: 15 s times the factor that lineknobs gives for 2400
// baud, the rate init() asks for too.
const int WaitMs = 15000 * lineknobs::waitFactor(2400);

// Condition for waitForJournal(): true once the engine has sent anything. The abort and stop tests
// wait on it so that the first request is on the line, and no longer in the queue, when they step
// in.
bool hasMasterFrame(const std::vector<sim::SimJournalEvent>& journal)
{
    for (const sim::SimJournalEvent& e : journal)
        if (e.kind == sim::SimJournalEvent::Kind::MasterFrame)
            return true;
    return false;
}

// Bytes of a frame as it goes on the wire.
std::vector<std::uint8_t> packed(mbus_frame* frame)
{
    unsigned char buf[MBUS_FRAME_MAX_LENGTH];
    const int n = mbus_frame_pack(frame, buf, sizeof buf);
    // A pack that fails yields zero or a negative length; both give an empty vector instead of a
    // range that runs backwards from buf.
    std::vector<std::uint8_t> bytes(buf, buf + (n > 0 ? n : 0));
    // The function takes over the frame: the pointer passed in is dead after the call, and only
    // the copied bytes live on.
    mbus_frame_free(frame);
    return bytes;
}

// Builds a record of seven header bytes, the last of them the key length, followed by the key. For
// a 16-byte key that is 0x10 and 23 bytes in all; with the C, A and CI fields the frame length
// becomes 26, the 1A seen in the expected log lines. The length has one byte, so a key may have at
// most 255.
std::vector<unsigned char> setKeyData(const std::vector<unsigned char>& key)
{
    std::vector<unsigned char> data{0x8D, 0x84, 0x40, 0xFD, 0x99, 0x00, static_cast<unsigned char>(key.size())};
    data.insert(data.end(), key.begin(), key.end());
    return data;
}

// No byte value occurs twice, so a pair of neighbouring bytes found in a log line points clearly
// to the key. keyNeverLoggedFromDamagedEcho() searches for such pairs.
const std::vector<unsigned char> Key = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71,
                                        0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9};

// Selection of the gateway, then a key for its slot 8.
MbusFrameSequence setKeyOnGateway()
{
    MbusFrameSequence sequence;
    // Address 0xFD reaches the slave that is currently selected, so the selection has to stand
    // before the key frame.
    sequence.frames = {selectionFrame(sim::simMaskText(Gateway)), longFrame(0x53, 0xFD, 0x51, setKeyData(Key))};
    return sequence;
}

} // namespace

// Each test gets a fresh simulated line with one gateway, fresh settings and an engine that is
// configured but not started, so a test can queue requests before the worker exists. Tests that
// talk to the line compare three views of the same work: the completions gathered by a Collector,
// the simulator's journal of what the master sent, and the captured log. Thread ids matter as
// well: they show whether a completion came from the calling thread, from the worker or from
// neither.
class TestMbusEngine : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this once ahead of the first init(), so the message handler is in place before
    // any engine logs.
    void initTestCase() { installPlainMessageHandler(); }
    void init();
    void cleanup();

    void transmissionModeCodes_data();
    void transmissionModeCodes();
    void unknownTransmissionCodes();
    void frameLogMasksKeys_data();
    void frameLogMasksKeys();

    void discardOnStoppedEngine();
    void cancelledCallbackMayQueueAgain();
    void connectTimeouts_data();
    void connectTimeouts();
    void connectReadsCurrentSettings();
    void connectFailures();
    void failedStartFailsWaitingRequests();

    void acknowledgedFrameOnly();
    void readStateThroughSelection();
    void keyFrameIsLoggedMasked();
    void unacknowledgedSelectionStopsSequence();
    void linkErrorDiscardsQueueAndRestarts();
    void linkDropLogsTransportError();
    void keyNeverLoggedFromDamagedEcho();
    void failureWithoutErrorCallbackKeepsLink();
    void multiFrameReplyTogglesFcb();
    void replyCappedAtSixteenFrames();
    void fixedDataReplyEndsAfterOneFrame();
    void retriesInChainAreSentUnchanged();
    void dataRetryLimit_data();
    void dataRetryLimit();
    void nonAckAnswerCountsAsAccepted();
    void unparseableReplyIsMessageError();
    void statusReportsOnlyChanges();
    void abortDuringRequestLetsItFinish();
    void stopDiscardsQueue();
    void stopFromWorkerCallback();

private:
    std::unique_ptr<sim::SimLine> line;
    std::unique_ptr<TaveloApplicationSettings> settings;
    std::unique_ptr<Mbus> mbus;
    // Device path that the simulated line returned when it started. It is kept so that tests which
    // set a wrong path can go back to the right one.
    std::string port;

    // Worker thread id, learnt from the status callback.
    std::mutex statusMutex;
    // Status reports in the order they came. The worker writes them, so a test holds statusMutex
    // while it reads them.
    std::vector<MbusStatus> statuses;
    // Written with every status report, under statusMutex as well; until the first report it is
    // the default id.
    std::thread::id workerThread;

    void addGateway(sim::SimAddress address, int primary, size_t radioScanEntries = 0);
    void installStatusCallback();
    bool startEngine();
    MbusFrameSequence readState(sim::SimAddress address);
    void fillRadioScanList(int count, std::uint32_t firstId);
    MbusFrameSequence readRadioScanList();
    std::vector<int> requestControls();
};

// The gateway is added before the line starts, and the engine comes last because it needs the port
// that start() returns. The engine stays stopped: starting it is up to each test.
void TestMbusEngine::init()
{
    line = std::make_unique<sim::SimLine>();
    addGateway(Gateway, GatewayPrimary);
    port = line->start();
    // On failure the macro leaves init() before settings and engine exist, and QtTest then skips
    // the test function, so no test meets a null engine.
    QVERIFY2(!port.empty(), line->lastError().c_str());
    lineknobs::apply(*line);
    settings = std::make_unique<TaveloApplicationSettings>();
    // 300 ms is the floor to which connect() raises shorter time-outs, as connectTimeouts() shows.
    // Tests with a silent slave sit through several of these, so a larger value would slow them
    // all.
    settings->setReadTimeout(300);
    settings->setWriteTimeout(300);
    mbus = std::make_unique<Mbus>(settings.get());
    mbus->setDevice(port);
    mbus->setBaudrate(static_cast<uint16_t>(lineknobs::baud(2400)));
    statuses.clear();
    // A default id belongs to no running thread, so the worker of an earlier test cannot be
    // mistaken for this one.
    workerThread = std::thread::id();
}

// Tears down against the order of construction: the engine goes while its settings and its line
// still exist, because its destructor still cancels queued requests and closes the link.
void TestMbusEngine::cleanup()
{
    mbus.reset();
    settings.reset();
    if (line)
        line->stop();
    line.reset();
}

void TestMbusEngine::addGateway(sim::SimAddress address, int primary, size_t radioScanEntries)
{
    sim::SimGateway gateway;
    gateway.address = address;
    gateway.primaryAddress = primary;
    // With the default of 0, as in init(), the list stays empty; tests that need entries add them
    // later with fillRadioScanList(). Counting the identification up from 10000000 keeps the
    // entries distinct.
    for (size_t i = 0; i < radioScanEntries; ++i) {
        sim::SimScanEntry entry;
        entry.address = sim::simAddress(static_cast<std::uint32_t>(10000000 + i), "ABC", 1, 7);
        entry.rssi = -60;
        gateway.radioScanList.push_back(entry);
    }
    line->addGateway(gateway);
}

void TestMbusEngine::installStatusCallback()
{
    // The callback runs on the worker while the test reads the same fields, hence the lock. It
    // also is the way a test learns the worker's thread id.
    mbus->setStatusCallback([this](MbusStatus status) {
        std::lock_guard<std::mutex> lock(statusMutex);
        statuses.push_back(status);
        workerThread = std::this_thread::get_id();
    });
}

// The callback is installed before the start, otherwise the first report for a request already in
// the queue could be missed. Tests that need neither statuses nor the worker's id call
// mbus->start() directly.
bool TestMbusEngine::startEngine()
{
    installStatusCallback();
    return mbus->start();
}

// Three frames in fixed order: the selection makes the gateway answer to 0xFD, the command tells
// it what to deliver, and the request fetches the data.
MbusFrameSequence TestMbusEngine::readState(sim::SimAddress address)
{
    MbusFrameSequence sequence;
    sequence.frames = {selectionFrame(sim::simMaskText(address)), readStateCommand(), requestFrame()};
    // Asks for the reply to be read and handed to the completion. Without it a sequence ends with
    // status 1 and no frame, as acknowledgedFrameOnly() shows.
    sequence.expectResponse = true;
    return sequence;
}

void TestMbusEngine::fillRadioScanList(int count, std::uint32_t firstId)
{
    // The line has been running since init(), so the list is changed through updateGateway() and
    // not on an object of the test. The gateway delivers 20 entries per frame, so count decides
    // the number of reply frames: 45 entries make three.
    line->updateGateway(Gateway, [&](sim::SimGateway& g) {
        for (int i = 0; i < count; ++i)
            g.radioScanList.push_back({sim::simAddress(firstId + std::uint32_t(i), "ABC", 1, 7), -60, false, 0.0});
    });
}

// Built like readState(), but the reply may span several frames. The sequence still holds a single
// request; the further ones are made by the engine.
MbusFrameSequence TestMbusEngine::readRadioScanList()
{
    MbusFrameSequence sequence;
    sequence.frames = {selectionFrame(sim::simMaskText(Gateway)), readRadioScanListCommand(), requestFrame()};
    sequence.expectResponse = true;
    return sequence;
}

// Control fields of the data requests the master sent, in order.
std::vector<int> TestMbusEngine::requestControls()
{
    std::vector<int> controls;
    for (const auto& f : masterFrames(*line))
        if (isRequest(f))
            controls.push_back(f[1]);
    return controls;
}

// ---- codes and the frame log ----

void TestMbusEngine::transmissionModeCodes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("code");
    QTest::newRow("S") << int(TaveloEnums::TransmissionModeS) << 1;
    QTest::newRow("T") << int(TaveloEnums::TransmissionModeT) << 3;
    QTest::newRow("C") << int(TaveloEnums::TransmissionModeC) << 5;
    QTest::newRow("CaT") << int(TaveloEnums::TransmissionModeCaT) << 6;
}

// Each row is checked in both directions, so a code changed in only one of the two functions fails
// here.
void TestMbusEngine::transmissionModeCodes()
{
    QFETCH(int, mode);
    QFETCH(int, code);
    QCOMPARE(int(Mbus::transmissionModeToCode(TaveloEnums::TransmissionMode(mode))), code);
    QCOMPARE(int(Mbus::codeToTransmissionMode(uint8_t(code))), mode);
}

void TestMbusEngine::unknownTransmissionCodes()
{
    LogCapture log;
    // Code 2 lies in the gap between the known codes 1 and 3. It falls back to mode T and is
    // logged.
    QCOMPARE(Mbus::codeToTransmissionMode(2), TaveloEnums::TransmissionModeT);
    QVERIFY(LogCapture::contains("unhandled mode mode: 2"));
    // The other direction has no fallback mode: a mode outside the table gives 0, which is none of
    // the known codes.
    QCOMPARE(int(Mbus::transmissionModeToCode(TaveloEnums::TransmissionMode(7))), 0);
    QVERIFY(LogCapture::contains("unhandled mode mode: 7"));
}

void TestMbusEngine::frameLogMasksKeys_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("expected");

    // setKey for slot 8: the 16 key bytes and the checksum (their sum) are masked, the stop stays.
    const std::vector<std::uint8_t> setKey = packed(longFrame(0x53, 0xFD, 0x51, setKeyData(Key)));
    // The length 1A is 26: C, A and CI, seven header bytes and 16 key bytes. The header, including
    // the key length 10, stays readable; 16 masked bytes and the masked checksum follow.
    QString keyText = "68 1A 1A 68 53 FD 51 8D 84 40 FD 99 00 10";
    for (int i = 0; i < 16; ++i)
        keyText += " **";
    keyText += " ** 16";
    QTest::newRow("setKey") << QByteArray(reinterpret_cast<const char*>(setKey.data()), int(setKey.size()))
                            << keyText;

    // A key record behind another record is found by walking the records.
    std::vector<unsigned char> twoRecords{0x01, 0xFD, 0x71, 0xC4};
    const std::vector<unsigned char> keyRecord = setKeyData({0x11, 0x22, 0x33, 0x44});
    twoRecords.insert(twoRecords.end(), keyRecord.begin(), keyRecord.end());
    const std::vector<std::uint8_t> behind = packed(longFrame(0x53, 0xFD, 0x51, twoRecords));
    // Length 12 is 18: three fields, four bytes of the first record, seven of the key header and
    // four of the key.
    QString behindText = "68 12 12 68 53 FD 51 01 FD 71 C4 8D 84 40 FD 99 00 04 ** ** ** **";
    behindText += " ** 16";
    QTest::newRow("key after RSSI record")
        << QByteArray(reinterpret_cast<const char*>(behind.data()), int(behind.size())) << behindText;

    // Length byte promises more than the frame holds: masked to the end, no overread.
    QTest::newRow("truncated key") << QByteArray::fromHex("680E0E6853FD518D8440FD9900102A2B2C2D9916")
                                   << QString("68 0E 0E 68 53 FD 51 8D 84 40 FD 99 00 10 ** ** ** ** ** 16");

    // The same record outside a CI 0x51 command, and a whitelist add: logged as they are.
    QTest::newRow("CI 0x72 reply") << QByteArray::fromHex("680B0B6808FD728D8440FD990001AA16")
                                   << QString("68 0B 0B 68 08 FD 72 8D 84 40 FD 99 00 01 AA 16");
    const std::vector<std::uint8_t> add = packed(longFrame(
        0x53, 0xFD, 0x51, {0x87, 0x84, 0x40, 0xF9, 0x00, 0x78, 0x56, 0x34, 0x12, 0x01, 0x04, 0x01, 0x07}));
    const QByteArray addBytes(reinterpret_cast<const char*>(add.data()), int(add.size()));
    // The expected text is made from the frame's own bytes, so the row fails if even one of them
    // is masked.
    QTest::newRow("add entry") << addBytes << QString::fromLatin1(addBytes.toHex(' ').toUpper());
    // One byte or none is too short for a long frame header; the search for a key record has to
    // cope with both and leave the text as it is.
    QTest::newRow("ack") << QByteArray::fromHex("E5") << QString("E5");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestMbusEngine::frameLogMasksKeys()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, expected);
    QCOMPARE(frameLogText(reinterpret_cast<const unsigned char*>(frame.constData()), size_t(frame.size())), expected);
}

// ---- queue and link without a running worker ----

void TestMbusEngine::discardOnStoppedEngine()
{
    Collector collector;
    // The engine was never started, so the requests just wait in the queue; nothing takes them out
    // before abort().
    for (int i = 0; i < 3; ++i)
        mbus->queueRequest(readState(Gateway), collector.callback());
    std::atomic<int> directWithoutLink{0};
    // A direct request has no status to report. Being cancelled shows as a null handle, so such a
    // callback has to test the handle before it uses it.
    mbus->queueDirectRequest([&](_mbus_handle* handle) {
        if (!handle)
            ++directWithoutLink;
    });
    // Both results start with values a cancelled scan must not leave behind, -1 and a list holding
    // 7. Finding status 0 and an empty list later proves that the completions ran.
    MbusResult<void*> secondary{-1, nullptr};
    MbusResult<std::vector<unsigned char>> primary{-1, {7}};
    mbus->scanSecondaryAddresses([](_mbus_handle*, _mbus_frame*) { QFAIL("nothing may be found"); },
                                 [&](MbusResult<void*> r) { secondary = r; });
    mbus->scanPrimaryAddresses([&](MbusResult<std::vector<unsigned char>> r) { primary = r; });

    // The plain local results need no lock, because abort() runs all these callbacks on the
    // calling thread before it returns.
    mbus->abort();

    // Every completion ran synchronously on this thread, once, with status 0 and no frame.
    const std::vector<Completion> done = collector.all();
    QCOMPARE(done.size(), size_t(3));
    for (const Completion& c : done) {
        QCOMPARE(c.status, 0);
        QVERIFY(!c.hadFrame);
        QCOMPARE(c.thread, std::this_thread::get_id());
    }
    QCOMPARE(directWithoutLink.load(), 1);
    QCOMPARE(secondary.status, 0);
    QCOMPARE(primary.status, 0);
    QVERIFY(primary.value.empty());
    QVERIFY(masterFrames(*line).empty());

    // A second abort finds nothing left to cancel; destruction cancels what is queued later.
    mbus->abort();
    QCOMPARE(collector.all().size(), size_t(3));
    mbus->queueRequest(readState(Gateway), collector.callback());
    // The engine is destroyed inside the test, while the collector that receives the fourth
    // completion still exists. Left to cleanup(), the callback would reach a collector that is
    // gone.
    mbus.reset();
    QCOMPARE(collector.all().size(), size_t(4));
    QCOMPARE(collector.all().back().status, 0);
}

void TestMbusEngine::cancelledCallbackMayQueueAgain()
{
    // A requester that retries from its completion must not deadlock the discard.
    Collector retried;
    std::atomic<int> firstCalls{0};
    mbus->queueRequest(readState(Gateway), [&](MbusResult<_mbus_frame*> result) {
        ++firstCalls;
        if (result.status == 0)
            mbus->queueRequest(readState(Gateway), retried.callback());
    });
    // The callback calls queueRequest() while abort() is still at work, so the engine may not hold
    // its queue lock during a callback. The new request must also survive this pass: discarding
    // until the queue is empty would never end with a requester that always retries.
    mbus->abort();
    QCOMPARE(firstCalls.load(), 1);
    QVERIFY(retried.all().empty()); // queued again, not yet discarded
    mbus->abort();
    QCOMPARE(retried.all().size(), size_t(1));
    QCOMPARE(retried.all().front().status, 0);
}

void TestMbusEngine::connectTimeouts_data()
{
    QTest::addColumn<int>("interByte");
    QTest::addColumn<int>("read");
    QTest::addColumn<int>("write");
    QTest::addColumn<int>("usedInterByte");
    QTest::addColumn<int>("usedRead");
    QTest::addColumn<int>("usedWrite");
    // How often the changed signals fire: once if connect() writes a raised value back into the
    // settings, not at all if the value is kept.
    QTest::addColumn<int>("readSignals");
    QTest::addColumn<int>("writeSignals");
    QTest::addColumn<bool>("connects");

    // Read 100 and write 0 both rise to 300 and signal once each. The inter-byte time-out has no
    // such floor: its 0 becomes -1.
    QTest::newRow("below minimum raised") << 0 << 100 << 0 << -1 << 300 << 300 << 1 << 1 << true;
    QTest::newRow("above minimum kept") << 5 << 700 << 450 << 5 << 700 << 450 << 0 << 0 << true;
    // A negative read timeout would wait forever: the link refuses it.
    QTest::newRow("negative passed on") << -1 << -1 << 299 << -1 << -1 << 300 << 0 << 1 << false;
}

void TestMbusEngine::connectTimeouts()
{
    QFETCH(int, interByte);
    QFETCH(int, read);
    QFETCH(int, write);
    QFETCH(int, usedInterByte);
    QFETCH(int, usedRead);
    QFETCH(int, usedWrite);
    QFETCH(int, readSignals);
    QFETCH(int, writeSignals);
    QFETCH(bool, connects);

    settings->setInterByteTimeout(interByte);
    settings->setReadTimeout(read);
    settings->setWriteTimeout(write);
    // The spies are created after the setters, so they count only the changes made by connect().
    QSignalSpy readSpy(settings.get(), &TaveloApplicationSettings::readTimeoutChanged);
    QSignalSpy writeSpy(settings.get(), &TaveloApplicationSettings::writeTimeoutChanged);

    LogCapture log;
    QCOMPARE(mbus->connect(), connects);
    mbus->disconnect();

    // The three lines are expected in the refused row too, so connect() has to log the values it
    // uses before the link turns them down.
    QVERIFY(LogCapture::contains(QString("Using read timeout: %1").arg(usedRead)));
    QVERIFY(LogCapture::contains(QString("Using write timeout: %1").arg(usedWrite)));
    QVERIFY(LogCapture::contains(QString("Using inter_byte_timeout: %1").arg(usedInterByte)));
    QCOMPARE(readSpy.count(), readSignals);
    QCOMPARE(writeSpy.count(), writeSignals);
    // The settings must hold the value in use, not the one entered: after 100 has been raised,
    // reading them gives 300.
    QCOMPARE(settings->readTimeout(), usedRead);
    QCOMPARE(settings->writeTimeout(), usedWrite);
}

// An engine without settings of its own reads the current settings of the application when
// it connects, also after the application replaced its settings object.
void TestMbusEngine::connectReadsCurrentSettings()
{
    TaveloApplicationSettings first;
    first.setReadTimeout(450);
    auto second = std::make_unique<TaveloApplicationSettings>();
    second->setReadTimeout(550);
    TaveloApplicationSettings* current = &first;
    // The lambda holds a reference to the pointer, so changing current later is enough to swap the
    // settings; the provider need not be set again.
    Mbus::setSettingsProvider([&current] { return current; });

    // A second engine, built without settings. It can use the simulator's port because the
    // fixture's own engine is not connected in this test.
    Mbus engine;
    engine.setDevice(port);
    engine.setBaudrate(2400);
    {
        LogCapture log;
        QVERIFY(engine.connect());
        QVERIFY(LogCapture::contains("Using read timeout: 450"));
    }
    current = second.get();
    {
        LogCapture log;
        // The link from the first connect() is still open here. The call must read the settings
        // anew instead of keeping what the open link was given.
        QVERIFY(engine.connect());
        QVERIFY(LogCapture::contains("Using read timeout: 550"));
    }
    engine.disconnect();

    // Settings given to the engine are forgotten when they go: the current ones apply.
    auto own = std::make_unique<TaveloApplicationSettings>();
    own->setReadTimeout(650);
    engine.setApplicationSettings(own.get());
    {
        LogCapture log;
        QVERIFY(engine.connect());
        QVERIFY(LogCapture::contains("Using read timeout: 650"));
    }
    // Destroys the settings object the engine was given. The next connect() must not touch the old
    // pointer and falls back to the provider, which now returns second with 550.
    own.reset();
    {
        LogCapture log;
        QVERIFY(engine.connect());
        QVERIFY(LogCapture::contains("Using read timeout: 550"));
    }
    engine.disconnect();
    // The provider belongs to the class and refers to a local variable of this test, so it is
    // removed before that variable goes out of scope.
    Mbus::setSettingsProvider(nullptr);
}

void TestMbusEngine::connectFailures()
{
    LogCapture log;
    mbus->setDevice("");
    QVERIFY(!mbus->start());
    QVERIFY(LogCapture::contains("device string was empty"));
    QVERIFY(LogCapture::contains("could not start, aborting"));
    // stop() after a start that failed reports success, so an owner can call it without knowing
    // how far start() came.
    QVERIFY(mbus->stop());

    mbus->setDevice("/nonexistent/tavelo-tty");
    QVERIFY(!mbus->start());
    QVERIFY(LogCapture::contains("Failed to setup connection to M-bus gateway"));
    QVERIFY(mbus->stop());
    QVERIFY(LogCapture::contains("already disconnected"));

    // The same engine starts once the port is right.
    mbus->setDevice(port);
    QVERIFY(mbus->start());
    QVERIFY(LogCapture::contains("connected"));
    QVERIFY(mbus->stop());
}

void TestMbusEngine::failedStartFailsWaitingRequests()
{
    // Queued before the start, a request waits for the worker; a start that cannot open the
    // line has no worker, so it and every later one fail at once.
    Collector collector;
    mbus->queueRequest(readState(Gateway), collector.callback());
    // Shows that the request is really waiting. Otherwise the completion counted after start()
    // might have come from queueRequest() itself.
    QVERIFY(collector.all().empty());
    mbus->setDevice("/nonexistent/tavelo-tty");
    QVERIFY(!mbus->start());
    QCOMPARE(collector.all().size(), size_t(1));
    // No abort() follows: after a failed start, queueRequest() completes the request with status 0
    // before it returns, on the calling thread.
    mbus->queueRequest(readState(Gateway), collector.callback());
    const std::vector<Completion> done = collector.all();
    QCOMPARE(done.size(), size_t(2));
    for (const Completion& c : done) {
        QCOMPARE(c.status, 0);
        QCOMPARE(c.thread, std::this_thread::get_id());
    }

    // A later start that opens the line serves requests again.
    mbus->setDevice(port);
    QVERIFY(mbus->start());
    mbus->queueRequest(readState(Gateway), collector.callback());
    // The collector counts all completions since it was made, so 3 means the two failed ones plus
    // this one.
    QVERIFY(collector.waitFor(3, WaitMs));
    QCOMPARE(collector.all().back().status, 1);
    QVERIFY(mbus->stop());
}

// ---- exchanges ----

void TestMbusEngine::acknowledgedFrameOnly()
{
    QVERIFY(startEngine());
    Collector collector;
    MbusFrameSequence sequence;
    sequence.frames = {selectionFrame(sim::simMaskText(Gateway))};
    sequence.expectResponse = false;
    mbus->queueRequest(std::move(sequence), collector.callback());
    QVERIFY(collector.waitFor(1, WaitMs));

    const Completion c = collector.all().front();
    QCOMPARE(c.status, 1);
    QVERIFY(!c.hadFrame);
    QVERIFY(c.thread != std::this_thread::get_id());
    {
        std::lock_guard<std::mutex> lock(statusMutex);
        // With the check above, this puts the completion of a finished request on a third thread,
        // neither the caller's nor the worker's. Discarded requests differ: their completions run
        // on the thread that discards them.
        QVERIFY(c.thread != workerThread);
    }
    const auto frames = masterFrames(*line);
    // Exactly one frame: no repetition, and no data request since no response was expected.
    QCOMPARE(frames.size(), size_t(1));
    QVERIFY(isSelection(frames[0]));
}

void TestMbusEngine::readStateThroughSelection()
{
    QVERIFY(startEngine());
    Collector collector;
    mbus->queueRequest(readState(Gateway), collector.callback());
    QVERIFY(collector.waitFor(1, WaitMs));

    const Completion c = collector.all().front();
    QCOMPARE(c.status, 1);
    QCOMPARE(c.frames, 1);
    QCOMPARE(c.firstId, (std::vector<unsigned char>{0x78, 0x56, 0x34, 0x12}));
    const auto frames = masterFrames(*line);
    QCOMPARE(frames.size(), size_t(3));
    QVERIFY(isSelection(frames[0]));
    QVERIFY(isRequest(frames[2]));
    // 7B is a data request with the frame count bit set, the value each exchange begins with after
    // a selection.
    QCOMPARE(int(frames[2][1]), 0x7B);
}

void TestMbusEngine::keyFrameIsLoggedMasked()
{
    LogCapture log;
    QVERIFY(startEngine());
    Collector collector;
    mbus->queueRequest(setKeyOnGateway(), collector.callback());
    QVERIFY(collector.waitFor(1, WaitMs));
    QCOMPARE(collector.all().front().status, 1);

    const QString keyHex = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(Key.data()), int(Key.size())).toHex(' ').toUpper());
    // Not finding the key would also hold if the frame had never been logged. This flag demands
    // the masked line as well.
    bool maskedLineSeen = false;
    for (const QString& l : LogCapture::captured()) {
        // Eleven characters are the first four key bytes with their blanks, 0A 1B 2C 3D, so a key
        // that is masked only in part is caught too.
        QVERIFY2(!l.contains(keyHex.left(11)), qPrintable(l));
        if (l.startsWith("68 1A 1A 68 53 FD 51 8D 84 40 FD 99 00 10 ** **"))
            maskedLineSeen = true;
    }
    QVERIFY(maskedLineSeen);
    QVERIFY(LogCapture::contains("sending:"));
    QVERIFY(LogCapture::contains("receiving:"));
    QVERIFY(LogCapture::contains("E5"));
}

void TestMbusEngine::unacknowledgedSelectionStopsSequence()
{
    LogCapture log;
    QVERIFY(startEngine());
    Collector collector;
    mbus->queueRequest(readState(Absent), collector.callback());
    QVERIFY(collector.waitFor(1, WaitMs));

    QCOMPARE(collector.all().front().status, 0);
    QVERIFY(!collector.all().front().hadFrame);
    // Three attempts at the selection, nothing after it.
    const auto frames = masterFrames(*line);
    // The command and the request behind the selection must not go out: with no slave selected,
    // nobody would answer them.
    QCOMPARE(frames.size(), size_t(3));
    for (const auto& f : frames)
        QVERIFY(isSelection(f));
    QCOMPARE(LogCapture::count("error with frame: -3"), 3);
    QVERIFY(LogCapture::contains("aborting"));
}

void TestMbusEngine::linkErrorDiscardsQueueAndRestarts()
{
    std::atomic<int> linkErrors{0};
    std::thread::id errorThread;
    // Having an error callback is what makes a failed request close the link and empty the queue.
    // Without one both are left alone, see failureWithoutErrorCallbackKeepsLink().
    mbus->setErrorCallback([&](bool error) {
        if (error)
            ++linkErrors;
        errorThread = std::this_thread::get_id();
    });
    Collector failing;
    Collector discarded;
    // All three are queued before the start, so the two good requests are certain to be waiting
    // behind the failing one when it gives up.
    mbus->queueRequest(readState(Absent), failing.callback());
    mbus->queueRequest(readState(Gateway), discarded.callback());
    mbus->queueRequest(readState(Gateway), discarded.callback());
    QVERIFY(startEngine());

    QVERIFY(failing.waitFor(1, WaitMs));
    QVERIFY(discarded.waitFor(2, WaitMs));
    QCOMPARE(failing.all().front().status, 0);
    QCOMPARE(linkErrors.load(), 1);
    {
        std::lock_guard<std::mutex> lock(statusMutex);
        QCOMPARE(errorThread, workerThread);
        for (const Completion& c : discarded.all()) {
            QCOMPARE(c.status, 0);
            QCOMPARE(c.thread, workerThread); // the worker discarded them
        }
    }
    QCOMPARE(masterFrames(*line).size(), size_t(3)); // the discarded ones never reached the line

    // The link stays closed: a later request fails without touching the line.
    line->clearJournal();
    Collector later;
    mbus->queueRequest(readState(Gateway), later.callback());
    QVERIFY(later.waitFor(1, WaitMs));
    QCOMPARE(later.all().front().status, 0);
    QVERIFY(masterFrames(*line).empty());
    // A request that meets the closed link is reported through the error callback as well, so the
    // count goes from 1 to 2.
    QCOMPARE(linkErrors.load(), 2);

    // stop() and start() bring the engine back.
    QVERIFY(mbus->stop());
    QVERIFY(mbus->start());
    Collector again;
    mbus->queueRequest(readState(Gateway), again.callback());
    QVERIFY(again.waitFor(1, WaitMs));
    QCOMPARE(again.all().front().status, 1);
}

// An unplugged converter and a silent gateway both end in a link error; the line logged
// with it tells them apart.
void TestMbusEngine::linkDropLogsTransportError()
{
    std::atomic<int> linkErrors{0};
    mbus->setErrorCallback([&](bool) { ++linkErrors; });
    QVERIFY(startEngine());
    {
        // The block ends this capture before the next one begins, so each failure is judged by its
        // own log lines.
        LogCapture log;
        Collector silent;
        mbus->queueRequest(readState(Absent), silent.callback());
        QVERIFY(silent.waitFor(1, WaitMs));
        QCOMPARE(LogCapture::count("link error: No data received within the read timeout."), 1);
    }
    // With an error callback set, the first failure closed the link; only a stop and a start open
    // it again for the second case.
    QVERIFY(mbus->stop());
    QVERIFY(mbus->start());
    line->stop(); // the converter is pulled out
    LogCapture log;
    Collector dropped;
    mbus->queueRequest(readState(Gateway), dropped.callback());
    QVERIFY(dropped.waitFor(1, WaitMs));
    QCOMPARE(dropped.all().front().status, 0);
    QCOMPARE(linkErrors.load(), 2);
    const QStringList lines = LogCapture::captured().filter(QRegularExpression("^link error: "));
    QCOMPARE(lines.size(), 1);
    // The loss may show up while sending or while waiting for the answer, so both texts are
    // accepted. What counts is that it does not read like the time-out of a silent gateway.
    QVERIFY2(lines.front().contains(QRegularExpression("^link error: Serial (read|write) failed: ")),
             qPrintable(lines.front()));
}

// A converter that echoes our frames with a damaged byte makes the link log chunks that are
// no frame at all; the key must not show in any of them.
void TestMbusEngine::keyNeverLoggedFromDamagedEcho()
{
    sim::SimFailure echo;
    echo.kind = sim::SimFailureKind::Echo;
    // Set before the start so that even the first frame comes back as a damaged echo.
    line->setLineFailure(echo);
    LogCapture log;
    QVERIFY(startEngine());
    Collector collector;
    mbus->queueRequest(setKeyOnGateway(), collector.callback());
    // The outcome of the request is not checked, since the test is only about what reaches the
    // log.
    QVERIFY(collector.waitFor(1, WaitMs));
    QVERIFY(mbus->stop());

    bool echoSeen = false;
    for (const sim::SimJournalEvent& e : line->journal())
        echoSeen = echoSeen || e.effect == "echo, one byte damaged";
    // Without this check the test could pass on a line that never echoed anything.
    QVERIFY(echoSeen);
    int chunks = 0;
    for (const QString& l : LogCapture::captured()) {
        if (l.startsWith("68 1A 1A 68 53 FD 51"))
            ++chunks; // the frame sent, and its echoes
        // Looks for the 15 pairs of neighbouring key bytes instead of the whole key, because a
        // damaged or split chunk may hold just a part of it.
        for (size_t i = 0; i + 1 < Key.size(); ++i) {
            const QString pair = QString::asprintf("%02X %02X", Key[i], Key[i + 1]);
            QVERIFY2(!l.contains(pair), qPrintable(l));
        }
    }
    QVERIFY(chunks >= 2);
}

// The counterpart to linkErrorDiscardsQueueAndRestarts(): the same silent gateway, but no error
// callback. The second request is then served without a restart, and the completions keep the
// queue order.
void TestMbusEngine::failureWithoutErrorCallbackKeepsLink()
{
    QVERIFY(startEngine());
    Collector collector;
    mbus->queueRequest(readState(Absent), collector.callback());
    mbus->queueRequest(readState(Gateway), collector.callback());
    QVERIFY(collector.waitFor(2, WaitMs));
    QCOMPARE(collector.all()[0].status, 0);
    QCOMPARE(collector.all()[1].status, 1);
}

void TestMbusEngine::multiFrameReplyTogglesFcb()
{
    fillRadioScanList(45, 20000000);
    QVERIFY(startEngine());
    Collector collector;
    mbus->queueRequest(readRadioScanList(), collector.callback());
    QVERIFY(collector.waitFor(1, WaitMs));

    const Completion c = collector.all().front();
    QCOMPARE(c.status, 1);
    QCOMPARE(c.frames, 3); // pages of 20: 20, 20, 5
    // The frame count bit flips with every new request, which tells the gateway that the last page
    // arrived and the next one is wanted. Three pages therefore give 7B, 5B, 7B.
    QCOMPARE(requestControls(), (std::vector<int>{0x7B, 0x5B, 0x7B}));
}

void TestMbusEngine::replyCappedAtSixteenFrames()
{
    // 400 entries fill 20 pages of 20, four more than the engine will collect.
    fillRadioScanList(20 * 20, 30000000);
    QVERIFY(startEngine());
    Collector collector;
    mbus->queueRequest(readRadioScanList(), collector.callback());
    QVERIFY(collector.waitFor(1, WaitMs * 2));

    const Completion c = collector.all().front();
    // Reaching the limit is no error: the completion has status 1 and carries the 16 frames read
    // so far.
    QCOMPARE(c.status, 1);
    QCOMPARE(c.frames, 16);
    int requests = 0;
    for (const auto& f : masterFrames(*line))
        requests += isRequest(f) ? 1 : 0;
    // The engine stops asking as well; a 17th page must not be requested and then thrown away.
    QCOMPARE(requests, 16);
}

// A slave with the fixed data structure (CI 0x73) cannot announce more records: its reply is
// complete after one frame, and no further request follows.
void TestMbusEngine::fixedDataReplyEndsAfterOneFrame()
{
    // This test plays the slave itself on a pseudo terminal of its own, so it decides byte by byte
    // what the engine reads. The simulator started by init() takes no part.
    sim::SimPty pty;
    std::string error;
    QVERIFY2(pty.open(error), error.c_str());
    mbus->setDevice(pty.slavePath());
    QVERIFY(mbus->start());

    // The 16 data bytes are a complete fixed structure: four for the identification, one access
    // number, one status, two for medium and units, and two counters of four bytes each.
    mbus_frame* fixed = longFrame(0x08, 0x05, 0x73, {0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x13, 0x13, 0x40, 0x01,
                                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    const std::vector<std::uint8_t> reply = packed(fixed);
    std::atomic<int> requests{0};
    std::atomic<bool> done{false};
    std::thread slave([&] {
        std::vector<std::uint8_t> in;
        while (!done) {
            // The wait is limited to 20 ms so that the thread looks at done regularly even on a
            // quiet line; a blocking read could keep join() waiting forever.
            pollfd p{pty.masterFd(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            std::uint8_t chunk[64];
            const ssize_t n = ::read(pty.masterFd(), chunk, sizeof chunk);
            if (n > 0)
                in.insert(in.end(), chunk, chunk + n);
            // A read may deliver part of a frame, so bytes are collected until five are there, the
            // length of a short frame beginning with 10. Each one gets the same reply, so an
            // engine that asks again would raise the count to 2.
            while (in.size() >= 5 && in[0] == 0x10) {
                in.erase(in.begin(), in.begin() + 5);
                ++requests;
                (void)!::write(pty.masterFd(), reply.data(), reply.size());
            }
        }
    });

    Collector collector;
    MbusFrameSequence sequence;
    sequence.frames = {requestFrame(0x05)};
    sequence.expectResponse = true;
    mbus->queueRequest(std::move(sequence), collector.callback());
    // The result is kept and checked after the join: a failed QVERIFY returns at once, and
    // destroying a std::thread that has not been joined ends the program.
    const bool completed = collector.waitFor(1, WaitMs);
    QVERIFY(mbus->stop());
    done = true;
    slave.join();
    QVERIFY(completed);
    QCOMPARE(collector.all().front().status, 1);
    QCOMPARE(collector.all().front().frames, 1);
    QCOMPARE(requests.load(), 1);
}

void TestMbusEngine::retriesInChainAreSentUnchanged()
{
    // 25 entries make two pages, 20 and 5, so the chain has one change of the frame count bit.
    fillRadioScanList(25, 40000000);
    // Every frame is ignored once before the gateway hears its repetition.
    sim::SimFailure failure;
    failure.kind = sim::SimFailureKind::NthTry;
    failure.nth = 2;
    line->setDeviceFailure(Gateway, failure);
    QVERIFY(startEngine());
    Collector collector;
    mbus->queueRequest(readRadioScanList(), collector.callback());
    QVERIFY(collector.waitFor(1, WaitMs));

    const Completion c = collector.all().front();
    QCOMPARE(c.status, 1);
    QCOMPARE(c.frames, 2);
    // A repetition keeps its control field and only the next page flips it. Were the bit flipped
    // on a retry, the gateway would take the page as received and move on, and entries would be
    // lost.
    QCOMPARE(requestControls(), (std::vector<int>{0x7B, 0x7B, 0x5B, 0x5B}));
}

void TestMbusEngine::dataRetryLimit_data()
{
    QTest::addColumn<int>("kind");
    // Number of the attempt that the simulated gateway answers. With 5 it lies beyond the four
    // attempts the engine makes, so the request fails.
    QTest::addColumn<int>("nth");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("perAttempt");
    const int nthTry = int(sim::SimFailureKind::NthTry);
    const QString timeout = ": No M-Bus response frame received.";
    QTest::newRow("answer on the 3rd request") << nthTry << 3 << 1 << 3 << timeout;
    QTest::newRow("answer on the 4th request") << nthTry << 4 << 1 << 4 << timeout;
    QTest::newRow("four timeouts") << nthTry << 5 << 0 << 4 << timeout;
    QTest::newRow("four garbled replies") << int(sim::SimFailureKind::Garbled) << 0 << 0 << 4
                                          << QString(": Received invalid M-Bus response frame.");
}

void TestMbusEngine::dataRetryLimit()
{
    QFETCH(int, kind);
    QFETCH(int, nth);
    QFETCH(int, status);
    QFETCH(int, sent);
    QFETCH(QString, perAttempt);
    sim::SimFailure failure;
    failure.kind = sim::SimFailureKind(kind);
    failure.nth = nth;
    line->setDeviceFailure(Gateway, failure);
    LogCapture log;
    QVERIFY(startEngine());

    Collector collector;
    MbusFrameSequence sequence;
    // Sent to the primary address with no selection, so every frame in the journal is an attempt
    // at this one request.
    sequence.frames = {requestFrame(GatewayPrimary)};
    sequence.expectResponse = true;
    mbus->queueRequest(std::move(sequence), collector.callback());
    QVERIFY(collector.waitFor(1, WaitMs));
    QCOMPARE(collector.all().front().status, status);
    QCOMPARE(collector.all().front().hadFrame, status == 1);

    const auto frames = masterFrames(*line);
    QCOMPARE(int(frames.size()), sent);
    for (const auto& f : frames)
        QCOMPARE(f, frames.front()); // a repetition is the same frame
    // Each attempt that failed logs one line, and a success takes the last attempt out of the
    // count: an answer on the 3rd gives 3 - 1 = 2 lines, four time-outs give 4 - 0 = 4.
    QCOMPARE(LogCapture::count(perAttempt), sent - status);
    // The closing error line belongs to the request, not to the attempt: once if it failed, not at
    // all if it succeeded.
    QCOMPARE(LogCapture::count("Failed to receive M-Bus frame."), 1 - status);
}

void TestMbusEngine::nonAckAnswerCountsAsAccepted()
{
    // A command frame answered with data instead of E5 still counts as accepted.
    LogCapture log;
    QVERIFY(startEngine());
    Collector collector;
    MbusFrameSequence sequence;
    // The data request stands first, where the engine waits for an acknowledgement, and the
    // gateway answers it with a data frame. The selection behind it shows whether the sequence
    // goes on.
    sequence.frames = {requestFrame(GatewayPrimary), selectionFrame(sim::simMaskText(Gateway))};
    mbus->queueRequest(std::move(sequence), collector.callback());
    QVERIFY(collector.waitFor(1, WaitMs));
    QCOMPARE(collector.all().front().status, 1);
    QCOMPARE(LogCapture::count("not an ack telegram"), 1);
    // Two frames mean that the first was neither repeated nor the end of the sequence.
    QCOMPARE(masterFrames(*line).size(), size_t(2));
}

void TestMbusEngine::unparseableReplyIsMessageError()
{
    // A whitelisted meter whose telegram holds a record running past its end.
    const sim::SimAddress meterAddress = sim::simAddress(55554444, "ABC", 1, 7);
    sim::SimMeter meter;
    meter.address = meterAddress;
    // The DIF 04 announces four data bytes, but after the VIF 13 only one follows.
    meter.records = {0x04, 0x13, 0x01};
    line->addMeter(meter);
    line->updateGateway(Gateway, [&](sim::SimGateway& g) {
        sim::SimWhitelistEntry entry;
        entry.address = meterAddress;
        entry.received = true;
        // The gateway answers for the meters in its whitelist, so the meter needs an entry there,
        // marked as received, to be selected and read.
        g.whitelist.push_back(entry);
    });
    std::atomic<int> messageErrors{0};
    std::atomic<int> linkErrors{0};
    mbus->setMessageErrorCallback([&](bool) { ++messageErrors; });
    mbus->setErrorCallback([&](bool) { ++linkErrors; });
    LogCapture log;
    QVERIFY(startEngine());

    Collector collector;
    MbusFrameSequence sequence;
    sequence.frames = {selectionFrame(sim::simMaskText(meterAddress)), requestFrame()};
    sequence.expectResponse = true;
    mbus->queueRequest(std::move(sequence), collector.callback());
    mbus->queueRequest(readState(Gateway), collector.callback());
    QVERIFY(collector.waitFor(2, WaitMs));

    // Status 4 sets a reply that arrived but cannot be parsed apart from status 0, where no usable
    // reply came. It is reported through the message error callback and not the link error
    // callback.
    QCOMPARE(collector.all()[0].status, 4);
    QVERIFY(!collector.all()[0].hadFrame);
    QVERIFY(LogCapture::contains(": M-bus data parse error."));
    QCOMPARE(messageErrors.load(), 1);
    QCOMPARE(linkErrors.load(), 0);
    QCOMPARE(collector.all()[1].status, 1); // link and queue untouched
}

void TestMbusEngine::statusReportsOnlyChanges()
{
    Collector collector;
    // Both are queued before the start, so the worker finds the second one right after the first
    // and has no empty turn between them. That is why a single Busy is expected.
    mbus->queueRequest(readState(Gateway), collector.callback());
    mbus->queueRequest(readState(Gateway), collector.callback());
    QVERIFY(startEngine());
    QVERIFY(collector.waitFor(2, WaitMs));
    // Idle follows at the first empty turn; several empty turns report it once.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        std::lock_guard<std::mutex> lock(statusMutex);
        return statuses.size() >= 2;
    }()), WaitMs);
    // The engine is stopped before the mutex is taken: the status callback needs the same mutex,
    // and stop() could wait forever for a worker that is blocked on it.
    QVERIFY(mbus->stop());
    std::lock_guard<std::mutex> lock(statusMutex);
    QCOMPARE(statuses, (std::vector<MbusStatus>{MbusStatusBusy, MbusStatusIdle}));
}

void TestMbusEngine::abortDuringRequestLetsItFinish()
{
    QVERIFY(startEngine());
    Collector running;
    Collector queued;
    mbus->queueRequest(readState(Gateway), running.callback());
    mbus->queueRequest(readState(Gateway), queued.callback());
    mbus->queueRequest(readState(Gateway), queued.callback());
    // Without this wait, abort() could find all three requests still in the queue and cancel the
    // one that is meant to be running.
    QVERIFY(line->waitForJournal(hasMasterFrame, WaitMs));

    // Cancels only what is queued. The worker and the link stay up, so the request on the line can
    // end normally.
    mbus->abort();
    // The queued ones are told at once, on this thread.
    QCOMPARE(queued.all().size(), size_t(2));
    for (const Completion& c : queued.all()) {
        QCOMPARE(c.status, 0);
        QCOMPARE(c.thread, std::this_thread::get_id());
    }
    // The one in progress reports its real outcome.
    QVERIFY(running.waitFor(1, WaitMs));
    QCOMPARE(running.all().front().status, 1);
    QCOMPARE(running.all().front().frames, 1);
}

void TestMbusEngine::stopDiscardsQueue()
{
    QVERIFY(startEngine());
    Collector running;
    Collector queued;
    mbus->queueRequest(readState(Gateway), running.callback());
    mbus->queueRequest(readState(Gateway), queued.callback());
    QVERIFY(line->waitForJournal(hasMasterFrame, WaitMs));

    QVERIFY(mbus->stop());
    // stop() waited for the request in progress and cancelled the rest here.
    QVERIFY(running.waitFor(1, WaitMs));
    QCOMPARE(running.all().front().status, 1);
    // The count is checked without a wait, since stop() has to deliver the cancelled completions
    // before it returns.
    QCOMPARE(queued.all().size(), size_t(1));
    QCOMPARE(queued.all().front().status, 0);
    QCOMPARE(queued.all().front().thread, std::this_thread::get_id());
}

void TestMbusEngine::stopFromWorkerCallback()
{
    // An owner that stops the engine right from the error report, on the worker.
    std::atomic<int> stopped{0};
    mbus->setErrorCallback([&](bool) {
        // Called on the worker itself, which cannot join its own thread, so stop() has to return
        // without waiting for it. The counter behind it moves only if it does.
        mbus->stop();
        ++stopped;
    });
    Collector collector;
    mbus->queueRequest(readState(Absent), collector.callback());
    QVERIFY(startEngine());
    QVERIFY(collector.waitFor(1, WaitMs));
    // Completion and error report are waited for separately, so the test does not depend on which
    // comes first.
    QTRY_COMPARE_WITH_TIMEOUT(stopped.load(), 1, WaitMs);
    QCOMPARE(collector.all().front().status, 0);

    // start() from the owner joins the old worker and runs again.
    mbus->setErrorCallback(nullptr);
    QVERIFY(mbus->start());
    Collector again;
    mbus->queueRequest(readState(Gateway), again.callback());
    QVERIFY(again.waitFor(1, WaitMs));
    QCOMPARE(again.all().front().status, 1);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMbusEngine)
#include "tst_mbusengine.moc"
