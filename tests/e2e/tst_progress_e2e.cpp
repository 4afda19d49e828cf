// Progress of long bus work against the built-in simulated building: a gateway search and the
// refresh that follows it, seen through the bus view-model, and an abort during a search.
#include "QuickSettings.h"
#include "app/TaveloApplicationSettings.h"
#include "mbuslink/mbus.h"
#include "sim/SimLine.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiProgress.h"

#include <QtTest>

#include <memory>
#include <set>

using namespace sim;

namespace {
const int kScanWait = 180000;

struct Sample
{
    bool active;
    QString phase;
    QString subject;
    int done;
    int total;
    int page;
    int pages;
    int found;
    double fraction;
};

bool isSelection(const std::vector<std::uint8_t>& f)
{
    // Long frame, SND_UD to the network layer address, CI 0x52.
    return f.size() > 6 && f[0] == 0x68 && f[5] == 0xFD && f[6] == 0x52;
}

size_t selections(const SimLine& line)
{
    size_t n = 0;
    for (const SimJournalEvent& e : line.journal())
        if (e.kind == SimJournalEvent::Kind::MasterFrame && isSelection(e.bytes))
            ++n;
    return n;
}
} // namespace

class TestProgressE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void scanAndRefreshAdvanceToTheirEnd();
    void abortStopsTheSearchWithinOneSelection();

private:
    void record();

    SimLine line;
    e2e::QuickSettings settings;
    std::unique_ptr<GuiMbus> bus;
    std::vector<Sample> samples;
};

void TestProgressE2E::initTestCase()
{
    std::string error;
    QVERIFY2(line.loadDefaultScenario(&error), error.c_str());
    QVERIFY2(!line.start().empty(), line.lastError().c_str());
}

void TestProgressE2E::cleanupTestCase()
{
    line.stop();
}

void TestProgressE2E::init()
{
    line.clearJournal();
    samples.clear();
    bus = std::make_unique<GuiMbus>();
    bus->setPort(QString::fromStdString(line.devicePath()));
    bus->setBaud(2400);
    QCOMPARE(bus->connect(), 0);
    connect(bus->progress(), &GuiProgress::updated, this, &TestProgressE2E::record);
}

void TestProgressE2E::cleanup()
{
    if (bus)
        bus->disconnect();
    bus.reset();
    QCoreApplication::processEvents();
}

void TestProgressE2E::record()
{
    const GuiProgress* p = bus->progress();
    samples.push_back(Sample{p->active(), p->phase(), p->subject(), p->done(), p->total(), p->page(),
                             p->pages(), p->found(), p->fraction()});
}

void TestProgressE2E::scanAndRefreshAdvanceToTheirEnd()
{
    bus->rescan();
    // The search, then the refresh of the three gateways it found, then the bus rests.
    QVERIFY(QTest::qWaitFor(
        [this]() {
            return bus->gatewaysCount() == 3 && bus->idle() && !bus->progress()->active() && !samples.empty()
                && samples.back().phase.isEmpty() && samples.back().done > 0 && samples.back().found > 3;
        },
        kScanWait));

    // Split the samples at the end of each operation (active false). The bus may report idle
    // before the operation's last report arrives: of samples in a row that are not active, the
    // last holds the final figures.
    std::vector<std::vector<Sample>> operations;
    bool ended = true;
    for (const Sample& s : samples) {
        if (ended && s.active)
            operations.emplace_back();
        if (operations.empty())
            continue;
        if (!s.active && ended)
            operations.back().back() = s;
        else
            operations.back().push_back(s);
        ended = !s.active;
    }
    QVERIFY(operations.size() >= 2);

    const std::vector<Sample>& search = operations.front();
    QVERIFY(search.size() > 10);
    for (size_t i = 0; i + 1 < search.size(); ++i)
        QCOMPARE(search[i].phase, QStringLiteral("search"));
    for (size_t i = 1; i < search.size(); ++i) {
        QVERIFY(search[i].done >= search[i - 1].done);
        QVERIFY(search[i].fraction >= search[i - 1].fraction);
        QVERIFY(search[i].found >= search[i - 1].found);
    }
    // Three gateways with a common prefix: 8 levels of ten selections.
    QCOMPARE(search.back().done, 80);
    QCOMPARE(search.back().total, 80);
    QCOMPARE(search.back().found, 3);
    QCOMPARE(search.back().fraction, 1.0);

    // The refresh may show as more than one operation if the engine rests between gateways.
    std::set<QString> phases;
    std::set<QString> subjects;
    int pagesDone = 0;
    int entries = 0;
    for (size_t op = 1; op < operations.size(); ++op) {
        const std::vector<Sample>& refresh = operations[op];
        for (size_t i = 1; i < refresh.size(); ++i) {
            QVERIFY(refresh[i].done >= refresh[i - 1].done);
            QVERIFY(refresh[i].fraction >= refresh[i - 1].fraction);
        }
        for (const Sample& s : refresh) {
            if (s.active) {
                phases.insert(s.phase);
                subjects.insert(s.subject);
                QVERIFY(s.page <= s.pages);
            }
        }
        QCOMPARE(refresh.back().done, refresh.back().total);
        QCOMPARE(refresh.back().fraction, 1.0);
        pagesDone += refresh.back().done;
        entries += refresh.back().found;
    }
    QCOMPARE(phases, (std::set<QString>{"gateway", "radioScanList", "whitelist"}));
    QCOMPARE(subjects, (std::set<QString>{"31400101", "31400102", "31400103"}));
    int expectedPages = 0;
    int expectedEntries = 0;
    for (GuiGateway* gateway : bus->gateways()) {
        expectedPages += 1 + RefreshProgress::pagesFor(RefreshProgress::Part::RadioScanList, gateway->radioScanListEntries())
            + RefreshProgress::pagesFor(RefreshProgress::Part::Whitelist, gateway->whitelistEntries());
        expectedEntries += gateway->radioScanListEntries() + gateway->whitelistEntries();
    }
    QCOMPARE(pagesDone, expectedPages);
    QCOMPARE(entries, expectedEntries);
    QVERIFY(!bus->progress()->active());
}

void TestProgressE2E::abortStopsTheSearchWithinOneSelection()
{
    size_t atAbort = 0;
    bool aborted = false;
    connect(bus->progress(), &GuiProgress::updated, this, [&]() {
        if (!aborted && bus->progress()->done() >= 5) {
            aborted = true;
            bus->abort();
            atAbort = selections(line);
        }
    });
    bus->rescan();
    QVERIFY(QTest::qWaitFor([&]() { return aborted && bus->idle() && !bus->progress()->active(); }, kScanWait));
    QTest::qWait(1500); // a selection sent after the abort would show by now
    const size_t after = selections(line);
    // The selection on the wire when abort() came may finish (and be repeated once when nobody
    // answered); nothing after it.
    QVERIFY2(after <= atAbort + 2, qPrintable(QStringLiteral("%1 selections after the abort").arg(after - atAbort)));
    QVERIFY(samples.back().done == samples.back().total);
    QVERIFY(samples.back().done < 80);
}

QTEST_MAIN(TestProgressE2E)
#include "tst_progress_e2e.moc"
