// The secondary search and the primary scan against the line simulator on a pty.

#include "EngineTestSupport.h"
#include "../e2e/LineKnobs.h"
#include "../e2e/SimGateways.h"

#include "app/TaveloApplicationSettings.h"
#include "mbus/Mbus.h"

#include <QtTest>

#include <atomic>
#include <future>
#include <memory>

using namespace enginetest;

namespace {

const int WaitMs = 60000 * lineknobs::waitFactor(2400);

// Whether the line answers in time, so that the search walks it exactly once. Late answers make
// it unsure of a branch and walk the line again at a patient pace
// (lateAnswersNeverLoseAGateway): what it finds is the same, the selections on the line are not.
bool walksOnce()
{
    return lineknobs::lateShare() == 0;
}

// The identification number of a selection frame as 8 characters, F for wildcards.
std::string selectionId(const std::vector<std::uint8_t>& raw)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string id;
    for (int b = 3; b >= 0; --b) {
        const std::uint8_t byte = raw[7 + b];
        id += digits[byte >> 4];
        id += digits[byte & 0x0F];
    }
    return id;
}

std::vector<std::string> selectionIds(const sim::SimLine& line)
{
    std::vector<std::string> ids;
    for (const auto& f : masterFrames(line))
        if (isSelection(f))
            ids.push_back(selectionId(f));
    return ids;
}

size_t countSelections(const std::vector<sim::SimJournalEvent>& journal)
{
    size_t n = 0;
    for (const sim::SimJournalEvent& e : journal)
        if (e.kind == sim::SimJournalEvent::Kind::MasterFrame && isSelection(e.bytes))
            ++n;
    return n;
}

} // namespace

class TestMbusScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { installPlainMessageHandler(); }
    void init();
    void cleanup();

    void emptyLine();
    void twoGatewaysFoundInOrder();
    void collisionDescendsToLastDigit();
    void fifteenCharacterMask();
    void abortStopsSearch();
    void progressBeforeEverySelection();
    void abortFromProgressSendsNoFurtherSelection();
    void stopFromFoundCallback();
    void primaryScanWithCollision();
    void collisionSkewedInsideAnswerWindow_data();
    void collisionSkewedInsideAnswerWindow();
    void skewedCollisionInSearch();
    void lateAnswersNeverLoseAGateway_data();
    void lateAnswersNeverLoseAGateway();
    void twoDevicesAtOneAddressAreReported();
    void knownAddressesAreSelectedFirst();
    void requestsQueuedDuringTheSearchTakeTurnsWithIt();
    void primaryScanNeverShiftsALateAnswer();

private:
    std::unique_ptr<sim::SimLine> line;
    std::unique_ptr<TaveloApplicationSettings> settings;
    std::unique_ptr<Mbus> mbus;

    // Results of one secondary search.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> found;
    std::vector<std::thread::id> foundThreads;
    int doneStatus = -1;
    int doneCalls = 0;

    void addGateway(std::uint32_t id, int primary);
    void startSearch(std::vector<std::string> knownFirst = {}, Mbus::CollisionCallback collided = {});
    bool waitDone();
    // Runs fn on the worker with the link and waits for it.
    void onWorker(const std::function<void(_mbus_handle*)>& fn);
};

void TestMbusScan::init()
{
    line = std::make_unique<sim::SimLine>();
    const std::string port = line->start();
    QVERIFY2(!port.empty(), line->lastError().c_str());
    lineknobs::apply(*line);
    settings = std::make_unique<TaveloApplicationSettings>();
    settings->setReadTimeout(300);
    settings->setWriteTimeout(300);
    mbus = std::make_unique<Mbus>(settings.get());
    mbus->setDevice(port);
    mbus->setBaudrate(static_cast<uint16_t>(lineknobs::baud(2400)));
    QVERIFY(mbus->start());
    found.clear();
    foundThreads.clear();
    doneStatus = -1;
    doneCalls = 0;
}

void TestMbusScan::cleanup()
{
    mbus.reset();
    settings.reset();
    line.reset();
}

void TestMbusScan::addGateway(std::uint32_t id, int primary)
{
    sim::SimGateway gateway;
    gateway.address = sim::simGatewayAddress(id);
    gateway.primaryAddress = primary;
    line->addGateway(gateway);
}

void TestMbusScan::startSearch(std::vector<std::string> knownFirst, Mbus::CollisionCallback collided)
{
    mbus->scanSecondaryAddresses(
        [this](_mbus_handle* handle, _mbus_frame* frame) {
            const char* address = mbus_frame_get_secondary_address(frame);
            std::lock_guard<std::mutex> lock(mutex);
            found.push_back(handle && address ? address : "?");
            foundThreads.push_back(std::this_thread::get_id());
        },
        [this](MbusResult<void*> result) {
            std::lock_guard<std::mutex> lock(mutex);
            doneStatus = result.status;
            ++doneCalls;
            changed.notify_all();
        },
        {}, std::move(knownFirst), std::move(collided));
}

bool TestMbusScan::waitDone()
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(WaitMs), [this] { return doneCalls > 0; });
}

void TestMbusScan::onWorker(const std::function<void(_mbus_handle*)>& fn)
{
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> finished = ran->get_future();
    mbus->queueDirectRequest([fn, ran](_mbus_handle* handle) {
        fn(handle);
        ran->set_value();
    });
    QCOMPARE(finished.wait_for(std::chrono::milliseconds(WaitMs)), std::future_status::ready);
}

void TestMbusScan::emptyLine()
{
    LogCapture log;
    startSearch();
    QVERIFY(waitDone());
    std::lock_guard<std::mutex> lock(mutex);
    QCOMPARE(doneStatus, 1);
    QCOMPARE(doneCalls, 1);
    QVERIFY(found.empty());
    QVERIFY(LogCapture::contains("scan success"));
    // Ten digits at the first position, each selected (search retry limit 1) + 1 times.
    const std::vector<std::string> ids = selectionIds(*line);
    QCOMPARE(ids.size(), size_t(20));
    for (int d = 0; d < 10; ++d) {
        const std::string expected = std::to_string(d) + "FFFFFFF";
        QCOMPARE(ids[size_t(2 * d)], expected);
        QCOMPARE(ids[size_t(2 * d + 1)], expected);
    }
}

void TestMbusScan::twoGatewaysFoundInOrder()
{
    addGateway(23456789, 1);
    addGateway(12345678, 2);
    startSearch();
    QVERIFY(waitDone());
    std::lock_guard<std::mutex> lock(mutex);
    QCOMPARE(doneStatus, 1);
    QCOMPARE(found, (std::vector<std::string>{"1234567858450136", "2345678958450136"}));
    for (const std::thread::id& t : foundThreads)
        QVERIFY(t != std::this_thread::get_id());
    if (!walksOnce())
        return;
    // Nobody collided: no position after the first was ever narrowed.
    for (const std::string& id : selectionIds(*line))
        QCOMPARE(id.substr(1), std::string("FFFFFFF"));
}

void TestMbusScan::collisionDescendsToLastDigit()
{
    addGateway(12345679, 1);
    addGateway(12345678, 2);
    // One selection per mask keeps the descent short; the order of the search is unchanged.
    onWorker([](_mbus_handle* handle) { handle->max_search_retry = 0; });
    startSearch();
    QVERIFY(waitDone());
    std::lock_guard<std::mutex> lock(mutex);
    QCOMPARE(doneStatus, 1);
    QCOMPARE(found, (std::vector<std::string>{"1234567858450136", "1234567958450136"}));
    for (const auto& f : masterFrames(*line))
        if (isSelection(f))
            QCOMPARE(int(f[14]), 0x36); // the medium stays fixed
    if (!walksOnce())
        return;
    // Positions 0 to 7, ten digits each, and never beyond the identification number.
    const std::vector<std::string> ids = selectionIds(*line);
    QCOMPARE(ids.size(), size_t(80));
    QCOMPARE(ids[0], std::string("0FFFFFFF"));
    QVERIFY(std::find(ids.begin(), ids.end(), "12345679") != ids.end());
    QCOMPARE(ids.back(), std::string("9FFFFFFF")); // back up at the first position to the end
}

void TestMbusScan::fifteenCharacterMask()
{
    int result = 0;
    std::string errors;
    onWorker([&](_mbus_handle* handle) {
        StreamCapture capture(stderr);
        result = mbus->searchRange(handle, 0, "FFFFFFF5845FF36", nullptr);
        errors = capture.text();
    });
    QCOMPARE(result, -1);
    QCOMPARE(errors, std::string(": Illegal address mask [FFFFFFF5845FF36]. Not 16 characters long.\n"));
    QVERIFY(masterFrames(*line).empty());
}

void TestMbusScan::abortStopsSearch()
{
    LogCapture log;
    startSearch();
    QVERIFY(line->waitForJournal([](const std::vector<sim::SimJournalEvent>& j) { return countSelections(j) >= 3; },
                                 WaitMs));
    mbus->abort();
    QVERIFY(waitDone());
    {
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(doneStatus, 0);
    }
    QVERIFY(LogCapture::contains("scan error"));
    // The search stopped at its next abort check: at most the selection in flight followed.
    const size_t atDone = countSelections(line->journal());
    QVERIFY(atDone < 20);
    QVERIFY(!line->waitForJournal([&](const std::vector<sim::SimJournalEvent>& j) { return countSelections(j) > atDone; },
                                  1000));
}

// The search reports before each mask it probes: the masks it knows it still has to probe
// grow by ten at each collision, and the last report has done equal to total.
void TestMbusScan::progressBeforeEverySelection()
{
    addGateway(12345678, 1);
    addGateway(12345679, 2);
    onWorker([](_mbus_handle* handle) { handle->max_search_retry = 0; });
    std::vector<BusProgress> reports;
    mbus->scanSecondaryAddresses(
        [](_mbus_handle*, _mbus_frame*) {},
        [this](MbusResult<void*> result) {
            std::lock_guard<std::mutex> lock(mutex);
            doneStatus = result.status;
            ++doneCalls;
            changed.notify_all();
        },
        [&reports](const BusProgress& progress) { reports.push_back(progress); });
    QVERIFY(waitDone());
    QCOMPARE(doneStatus, 1);
    QVERIFY(reports.size() >= 2);
    // Whatever the line does, the bar never moves back and ends full.
    for (size_t i = 1; i < reports.size(); ++i)
        QVERIFY(reports[i].fraction >= reports[i - 1].fraction);
    const BusProgress& last = reports.back();
    QCOMPARE(last.phase, BusProgress::Phase::Idle);
    QCOMPARE(last.done, last.total);
    QCOMPARE(last.found, 2);
    QCOMPARE(last.remainingSeconds, 0.0);
    QCOMPARE(last.fraction, 1.0);
    if (!walksOnce())
        return;
    QCOMPARE(reports.size(), size_t(80 + 1));
    QCOMPARE(reports[0].subject, std::string("0FFFFFFF5845FF36"));
    QCOMPARE(reports[0].total, 10);
    QCOMPARE(reports[0].remainingSeconds, -1.0);
    QCOMPARE(reports[2].subject, std::string("10FFFFFF5845FF36")); // below the collision at 1
    QCOMPARE(reports[2].total, 20);
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
        QCOMPARE(reports[i].phase, BusProgress::Phase::Searching);
        QCOMPARE(reports[i].done, int(i));
        if (i > 0) {
            QVERIFY(reports[i].remainingSeconds > 0);
            QVERIFY(reports[i].elapsedSeconds >= reports[i - 1].elapsedSeconds);
        }
    }
    QCOMPARE(last.done, 80);
    QCOMPARE(selectionIds(*line).size(), size_t(80));
}

// An abort raised before a mask is probed (as the view-model's abort may come at any point)
// lets not one more selection onto the line.
void TestMbusScan::abortFromProgressSendsNoFurtherSelection()
{
    addGateway(31400101, 1);
    addGateway(31400102, 2);
    size_t atAbort = 0;
    std::vector<BusProgress> reports;
    mbus->scanSecondaryAddresses(
        [](_mbus_handle*, _mbus_frame*) {},
        [this](MbusResult<void*> result) {
            std::lock_guard<std::mutex> lock(mutex);
            doneStatus = result.status;
            ++doneCalls;
            changed.notify_all();
        },
        [&](const BusProgress& progress) {
            reports.push_back(progress);
            if (progress.done == 6 && progress.phase == BusProgress::Phase::Searching) {
                atAbort = countSelections(line->journal());
                mbus->abort();
            }
        });
    QVERIFY(waitDone());
    QCOMPARE(doneStatus, 0);
    QCOMPARE(countSelections(line->journal()), atAbort);
    QVERIFY(atAbort > 0);
    QCOMPARE(reports.back().phase, BusProgress::Phase::Idle);
    QCOMPARE(reports.back().done, 6);
    QCOMPARE(reports.back().total, 6);
}

// The thread contract allows stop() from a worker callback: the search must not go on using
// the link that stop() closes (a use after free, seen under AddressSanitizer).
void TestMbusScan::stopFromFoundCallback()
{
    addGateway(11111111, 0);
    addGateway(22222222, 0);
    addGateway(33333333, 0);
    LogCapture log;
    mbus->scanSecondaryAddresses(
        [this](_mbus_handle*, _mbus_frame* frame) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                found.push_back(mbus_frame_get_secondary_address(frame));
            }
            mbus->stop();
        },
        [this](MbusResult<void*> result) {
            std::lock_guard<std::mutex> lock(mutex);
            doneStatus = result.status;
            ++doneCalls;
            changed.notify_all();
        });
    QVERIFY(waitDone());
    const size_t atDone = masterFrames(*line).size();
    {
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(doneStatus, 0);
        QCOMPARE(doneCalls, 1);
        QCOMPARE(found.size(), size_t(1));
        QCOMPARE(found.front(), std::string("1111111158450136"));
    }
    QVERIFY(LogCapture::contains("scan error"));
    QVERIFY(!line->waitForJournal(
        [&](const std::vector<sim::SimJournalEvent>& j) {
            size_t n = 0;
            for (const auto& e : j)
                n += e.kind == sim::SimJournalEvent::Kind::MasterFrame;
            return n > atDone;
        },
        1000));
    // The engine starts again on the same port.
    QVERIFY(mbus->start());
}

void TestMbusScan::primaryScanWithCollision()
{
    addGateway(11111111, 5);
    addGateway(22222222, 7);
    addGateway(33333333, 7);
    addGateway(44444444, 20); // outside the scanned range
    // The second slave at 7 answers later, while the first answer is being purged.
    sim::SimFailure late;
    late.kind = sim::SimFailureKind::Late;
    late.lateMs = 100;
    line->setDeviceFailure(sim::simGatewayAddress(33333333), late);

    LogCapture log; // keeps the debug log out of the captured standard output
    MbusResult<std::vector<unsigned char>> result{-1, {}};
    std::string output;
    onWorker([&](_mbus_handle* handle) {
        handle->max_search_retry = 0;
        StreamCapture capture(stdout);
        result = mbus->primaryScan(handle, 0, 9);
        output = capture.text();
    });
    QCOMPARE(result.status, 1);
    QCOMPARE(result.value, (std::vector<unsigned char>{5}));
    QVERIFY(output.find("Found a M-Bus device at address 5\n") != std::string::npos);
    QVERIFY(output.find("Collision at address 7\n") != std::string::npos);
    QVERIFY(output.find("Found a M-Bus device at address 7") == std::string::npos);
    QVERIFY2(output.rfind("0 1 2 3 4 5 ", 0) == 0, output.c_str());
}


// A second slave may start its answer anywhere inside the answer window (330 bit times plus
// 50 ms after our frame): the purge after the first answer must still see it, on a paced line.
void TestMbusScan::collisionSkewedInsideAnswerWindow_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("readTimeout");
    // Answer delay 5 ms plus the skew, plus one character, stays inside the window, with room
    // for the simulator's own lateness on a loaded machine.
    QTest::addColumn<int>("skewMs");
    QTest::newRow("300 baud") << 300 << 700 << 1000;       // window 1150 ms, first byte at 1042
    QTest::newRow("9600 baud") << 9600 << 300 << 60;       // window 84 ms, first byte at 66
}

void TestMbusScan::collisionSkewedInsideAnswerWindow()
{
    QFETCH(int, baud);
    QFETCH(int, readTimeout);
    QFETCH(int, skewMs);
    QVERIFY(mbus->stop());
    addGateway(12345678, 9);
    addGateway(12345679, 9);
    sim::SimFailure skew;
    skew.kind = sim::SimFailureKind::Late;
    skew.lateMs = skewMs;
    line->setDeviceFailure(sim::simGatewayAddress(12345679), skew);
    line->setPacing(true);
    line->setBaudRate(baud); // this test's own line, whatever line the suite was asked to run on
    settings->setReadTimeout(readTimeout);
    mbus->setBaudrate(static_cast<uint16_t>(baud));
    QVERIFY(mbus->start());

    int selection = -9;
    int received = -9;
    int purged = -9;
    std::vector<unsigned char> pinged;
    onWorker([&](_mbus_handle* handle) {
        selection = mbus_select_secondary_address(handle, "1234567F5845FF36");
        // Both are selected. The first data answer outlasts the window, so the skewed one
        // follows right on its heels: the quiet check after the answer must still see it.
        mbus_frame reply;
        std::memset(&reply, 0, sizeof reply);
        if (mbus_send_request_frame(handle, 0xFD) == 0)
            received = mbus_recv_frame(handle, &reply);
        purged = mbus_purge_frames(handle);
        pinged = mbus->primaryScan(handle, 9, 9).value;
    });
    QCOMPARE(selection, MBUS_PROBE_COLLISION);
    QCOMPARE(received, MBUS_RECV_RESULT_OK);
    QCOMPARE(purged, 1);
    QVERIFY(pinged.empty());
    // The skewed gateway answered every frame (the simulator may still be busy with the last);
    // a primary scan unsure of a late answer on a loaded machine pings once more.
    QVERIFY(line->waitForJournal(
        [](const std::vector<sim::SimJournalEvent>& journal) {
            size_t late = 0;
            for (const sim::SimJournalEvent& e : journal)
                late += e.effect.rfind("failure late", 0) == 0;
            return late >= 3;
        },
        WaitMs));
}

// The search sends its data request right after an acknowledged selection, without waiting out
// the answer window: a second gateway acknowledging just inside the window must still be found.
void TestMbusScan::skewedCollisionInSearch()
{
    QVERIFY(mbus->stop());
    addGateway(11111111, 0);
    addGateway(12222222, 0);
    sim::SimFailure skew;
    skew.kind = sim::SimFailureKind::Late;
    skew.lateMs = 60; // first byte at 66 ms of a window of 84 ms at 9600 baud
    line->setDeviceFailure(sim::simGatewayAddress(12222222), skew);
    line->setPacing(true);
    line->setBaudRate(9600);
    mbus->setBaudrate(9600);
    QVERIFY(mbus->start());
    startSearch();
    QVERIFY(waitDone());
    std::lock_guard<std::mutex> lock(mutex);
    QCOMPARE(doneStatus, 1);
    QCOMPARE(found, (std::vector<std::string>{"1111111158450136", "1222222258450136"}));
}

// Gateways answering after the read timeout: their late answers land in the windows of the
// frames that follow (a repeated selection, the data request, the next digit's selection), and a
// late second gateway behind a found one is never seen by the quick search. Every gateway must
// be found exactly once; never success with one missing.
void TestMbusScan::lateAnswersNeverLoseAGateway_data()
{
    QTest::addColumn<double>("chance");
    QTest::addColumn<int>("seed");
    QTest::newRow("30 %, seed 1") << 0.3 << 1;
    QTest::newRow("30 %, seed 2") << 0.3 << 2;
    QTest::newRow("every answer late") << 1.0 << 1;
}

void TestMbusScan::lateAnswersNeverLoseAGateway()
{
    QFETCH(double, chance);
    QFETCH(int, seed);
    // The two under digit 2 collide: the search descends one level there.
    const std::vector<std::string> all{"1111111158450136", "2111111158450136", "2222222258450136"};
    addGateway(11111111, 0);
    addGateway(21111111, 0);
    addGateway(22222222, 0);
    // Answers 400 ms late are late only where the answer window is shorter: the quick line at
    // 2400 baud (187 ms), whatever line the suite was asked to run on.
    QVERIFY(mbus->stop());
    line->setPacing(false);
    mbus->setBaudrate(2400);
    QVERIFY(mbus->start());
    line->setSeed(std::uint64_t(seed));
    sim::SimFailure late;
    late.kind = sim::SimFailureKind::Late;
    late.probability = chance;
    late.lateMs = 400; // beyond the read timeout of 300 ms
    line->setLineFailure(late);

    LogCapture log;
    startSearch();
    QVERIFY(waitDone());
    std::lock_guard<std::mutex> lock(mutex);
    QCOMPARE(doneCalls, 1);
    // Late answers make the quick search unsure; it is run again, taking in every late answer.
    QCOMPARE(doneStatus, 1);
    QVERIFY(LogCapture::contains("late answers during the search, searching again at the pace of the line"));
    std::vector<std::string> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    std::string seen;
    for (const std::string& f : sorted)
        seen += f + " ";
    QVERIFY2(sorted == all, ("found: " + seen).c_str());
}

// Two devices that answer to one address cannot be told apart by any mask (below the
// identification number only the version is left, which the gateways match as a whole): the
// search names the address and does not succeed, and still finds the others.
void TestMbusScan::twoDevicesAtOneAddressAreReported()
{
    addGateway(11111111, 0);
    addGateway(22222222, 0);
    e2e::addTwin(*line, sim::simGatewayAddress(22222222), sim::simGatewayAddress(11111111));
    onWorker([](_mbus_handle* handle) { handle->max_search_retry = 0; });
    std::vector<std::string> collided;
    LogCapture log;
    startSearch({}, [&collided](const std::string& address) { collided.push_back(address); });
    QVERIFY(waitDone());
    std::lock_guard<std::mutex> lock(mutex);
    QCOMPARE(doneStatus, 0);
    QCOMPARE(collided, (std::vector<std::string>{"222222225845FF36"}));
    QCOMPARE(found, (std::vector<std::string>{"1111111158450136"}));
    QVERIFY(LogCapture::contains("two devices answer to secondary address 222222225845FF36"));
    QVERIFY(LogCapture::contains("scan error"));
}

// Known addresses are selected on their own before the search; one that is no longer on the
// line is simply not found, and each device is reported once.
void TestMbusScan::knownAddressesAreSelectedFirst()
{
    addGateway(23456789, 1);
    addGateway(12345678, 2);
    startSearch({"2345678958450136", "9999999958450136"});
    QVERIFY(waitDone());
    std::lock_guard<std::mutex> lock(mutex);
    QCOMPARE(doneStatus, 1);
    QCOMPARE(found, (std::vector<std::string>{"2345678958450136", "1234567858450136"}));
    const std::vector<std::string> ids = selectionIds(*line);
    QVERIFY(ids.size() > 2);
    QCOMPARE(ids[0], std::string("23456789"));
    QCOMPARE(ids[1], std::string("99999999"));
    if (walksOnce())
        QCOMPARE(ids[2], std::string("99999999")); // nobody there: selected once more
}

// A frame request queued while the search runs is carried out between two of its probes; one
// queued before the search began waits for its end.
void TestMbusScan::requestsQueuedDuringTheSearchTakeTurnsWithIt()
{
    addGateway(11111111, 0);
    addGateway(99999999, 0);
    auto readState = [](std::uint32_t id) {
        MbusFrameSequence sequence;
        sequence.frames.push_back(selectionFrame(sim::simMaskText(sim::simGatewayAddress(id))));
        sequence.frames.push_back(readStateCommand());
        sequence.frames.push_back(requestFrame());
        sequence.expectResponse = true;
        return sequence;
    };
    Collector reads;
    mbus->scanSecondaryAddresses(
        [&](_mbus_handle*, _mbus_frame* frame) {
            if (std::string(mbus_frame_get_secondary_address(frame)).rfind("11111111", 0) == 0)
                mbus->queueRequest(readState(11111111), reads.callback());
        },
        [this](MbusResult<void*> result) {
            std::lock_guard<std::mutex> lock(mutex);
            doneStatus = result.status;
            ++doneCalls;
            changed.notify_all();
        });
    mbus->queueRequest(readState(99999999), reads.callback());
    QVERIFY(waitDone());
    QVERIFY(reads.waitFor(2, WaitMs));
    QCOMPARE(doneStatus, 1);
    for (const Completion& c : reads.all())
        QCOMPARE(c.status, 1);
    // On the wire: the read of 11111111 before the search's selection of 2FFFFFFF, the read of
    // 99999999 after its last selection.
    std::vector<std::string> wire;
    for (const auto& f : masterFrames(*line)) {
        if (isSelection(f))
            wire.push_back(selectionId(f));
        else if (f.size() > 6 && f[6] == 0x50)
            wire.push_back("read");
    }
    const auto at = [&wire](const std::string& what) { return std::find(wire.begin(), wire.end(), what) - wire.begin(); };
    QVERIFY(at("11111111") < at("read"));
    QVERIFY(at("read") < at("2FFFFFFF"));
    QCOMPARE(wire[wire.size() - 3], std::string("9FFFFFFF"));
    QCOMPARE(wire[wire.size() - 2], std::string("99999999"));
    QCOMPARE(wire.back(), std::string("read"));
}

// A slave whose answers come after the probe's wait has them land on the next address: the
// primary scan must not report that address. It finds the slave at its own, or says it cannot.
void TestMbusScan::primaryScanNeverShiftsALateAnswer()
{
    addGateway(11111111, 5);
    addGateway(22222222, 8);
    sim::SimFailure late;
    late.kind = sim::SimFailureKind::Late;
    late.lateMs = 150; // the answer window is 84 ms at 9600 baud, the read timeout 700 ms
    line->setDeviceFailure(sim::simGatewayAddress(11111111), late);
    QVERIFY(mbus->stop());
    line->setPacing(true);
    line->setBaudRate(9600);
    settings->setReadTimeout(700);
    mbus->setBaudrate(9600);
    QVERIFY(mbus->start());
    MbusResult<std::vector<unsigned char>> result{-1, {}};
    LogCapture log; // keeps the debug log out of the output
    onWorker([&](_mbus_handle* handle) { result = mbus->primaryScan(handle, 3, 9); });
    QCOMPARE(result.status, 1);
    QCOMPARE(result.value, (std::vector<unsigned char>{5, 8}));
}

QTEST_GUILESS_MAIN(TestMbusScan)
#include "tst_mbusscan.moc"
