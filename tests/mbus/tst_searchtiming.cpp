// The gateway search on a paced line with the default read timeout (700 ms): a selection that
// nobody answers waits only the answer window, and what answers at the window's edges or after it
// is still found, never lost with success.

#include "EngineTestSupport.h"

#include "app/TaveloApplicationSettings.h"
#include "mbus/Mbus.h"

#include <QtTest>

#include <algorithm>
#include <memory>

using namespace enginetest;

namespace {

constexpr int ReadTimeoutMs = 700;
constexpr int WaitMs = 300000;

// Searches of the line with the slow gateway: a few in the normal run (each takes seconds on
// the paced line), as many as asked for by TAVELO_SEARCH_RUNS (20 before a release).
int slowGatewayRuns()
{
    bool ok = false;
    const int runs = qEnvironmentVariableIntValue("TAVELO_SEARCH_RUNS", &ok);
    return ok && runs > 0 ? runs : 3;
}

struct Search
{
    int status = -1;
    std::vector<std::string> found;
};

} // namespace

class TestSearchTiming : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { installPlainMessageHandler(); }
    void cleanup();

    void slowGatewayIsFoundEveryTime_data();
    void slowGatewayIsFoundEveryTime();
    void answerAtTheEdgesOfTheWindow_data();
    void answerAtTheEdgesOfTheWindow();

private:
    // A paced line at baud with gateways of these identification numbers; the engine open on it.
    void startLine(int baud, const std::vector<std::uint32_t>& ids);
    void makeLate(std::uint32_t id, int lateMs);
    Search search();
    static std::vector<std::string> addresses(const std::vector<std::uint32_t>& ids);

    std::unique_ptr<sim::SimLine> line;
    std::unique_ptr<TaveloApplicationSettings> settings;
    std::unique_ptr<Mbus> mbus;
};

void TestSearchTiming::cleanup()
{
    mbus.reset();
    settings.reset();
    line.reset();
}

void TestSearchTiming::startLine(int baud, const std::vector<std::uint32_t>& ids)
{
    line = std::make_unique<sim::SimLine>();
    for (std::uint32_t id : ids) {
        sim::SimGateway gateway;
        gateway.address = sim::simGatewayAddress(id);
        line->addGateway(gateway);
    }
    line->setPacing(true);
    line->setBaudRate(baud);
    const std::string port = line->start();
    QVERIFY2(!port.empty(), line->lastError().c_str());
    settings = std::make_unique<TaveloApplicationSettings>();
    settings->setReadTimeout(ReadTimeoutMs);
    mbus = std::make_unique<Mbus>(settings.get());
    mbus->setDevice(port);
    mbus->setBaudrate(static_cast<uint16_t>(baud));
    QVERIFY(mbus->start());
}

void TestSearchTiming::makeLate(std::uint32_t id, int lateMs)
{
    sim::SimFailure late;
    late.kind = sim::SimFailureKind::Late;
    late.lateMs = lateMs;
    line->setDeviceFailure(sim::simGatewayAddress(id), late);
}

Search TestSearchTiming::search()
{
    auto result = std::make_shared<std::promise<Search>>();
    auto found = std::make_shared<std::vector<std::string>>();
    mbus->scanSecondaryAddresses(
        [found](_mbus_handle*, _mbus_frame* frame) {
            const char* address = mbus_frame_get_secondary_address(frame);
            found->push_back(address ? address : "?");
        },
        [result, found](MbusResult<void*> r) { result->set_value(Search{r.status, *found}); });
    std::future<Search> done = result->get_future();
    if (done.wait_for(std::chrono::milliseconds(WaitMs)) != std::future_status::ready)
        return Search{};
    Search s = done.get();
    std::sort(s.found.begin(), s.found.end());
    return s;
}

std::vector<std::string> TestSearchTiming::addresses(const std::vector<std::uint32_t>& ids)
{
    std::vector<std::string> all;
    for (std::uint32_t id : ids)
        all.push_back(sim::simMaskText(sim::simGatewayAddress(id)));
    std::sort(all.begin(), all.end());
    return all;
}

// Later than the window and its margin, sooner than the read timeout: the quick search misses
// the answer where it belongs, notices it where it lands, and learns to wait for it.
void TestSearchTiming::slowGatewayIsFoundEveryTime_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("lateMs");
    QTest::newRow("2400 baud, 250 ms late (window 188 ms)") << 2400 << 250;
    QTest::newRow("9600 baud, 150 ms late (window 84 ms)") << 9600 << 150;
}

void TestSearchTiming::slowGatewayIsFoundEveryTime()
{
    QFETCH(int, baud);
    QFETCH(int, lateMs);
    // Three gateways under three first digits; the slow one in the middle, with gateways
    // searched before and after it.
    const std::vector<std::uint32_t> ids{11111111, 21111111, 31111111};
    startLine(baud, ids);
    makeLate(21111111, lateMs);
    const int runs = slowGatewayRuns();
    for (int run = 0; run < runs; ++run) {
        const Search s = search();
        QVERIFY2(s.status == 1 && s.found == addresses(ids),
                 qPrintable(QStringLiteral("run %1: status %2, %3 found").arg(run).arg(s.status).arg(s.found.size())));
    }
}

// A second gateway that answers a selection well inside the window is a collision the search
// descends into; one whose answer starts at the very end of the window is an answer, taken
// whole, not noise.
void TestSearchTiming::answerAtTheEdgesOfTheWindow_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<std::uint32_t>("skewed");
    QTest::addColumn<int>("lateMs");
    // The slave's first bit comes 5 ms (the simulator's answer delay) + lateMs after the frame.
    const auto windowEnd = [](int baud) { return int(mbus_answer_window_us(baud) / 1000) - 5; };
    QTest::newRow("2400 baud, colliding 100 ms late") << 2400 << std::uint32_t(12222222) << 100;
    QTest::newRow("9600 baud, colliding 40 ms late") << 9600 << std::uint32_t(12222222) << 40;
    QTest::newRow("2400 baud, starting at the window's end") << 2400 << std::uint32_t(21111111) << windowEnd(2400) - 1;
    QTest::newRow("9600 baud, starting at the window's end") << 9600 << std::uint32_t(21111111) << windowEnd(9600) - 1;
}

void TestSearchTiming::answerAtTheEdgesOfTheWindow()
{
    QFETCH(int, baud);
    QFETCH(std::uint32_t, skewed);
    QFETCH(int, lateMs);
    // 11111111 and 12222222 share the first digit: both answer the selection of 1FFFFFFF.
    const std::vector<std::uint32_t> ids{11111111, skewed};
    startLine(baud, ids);
    makeLate(skewed, lateMs);
    LogCapture log;
    const Search s = search();
    QCOMPARE(s.status, 1);
    QCOMPARE(s.found, addresses(ids));
    // Nothing the search saw was later than the read timeout.
    QVERIFY(!LogCapture::contains("late answers during the search, searching again at the pace of the line"));
}

QTEST_GUILESS_MAIN(TestSearchTiming)
#include "tst_searchtiming.moc"
