// Progress of long bus work against the built-in simulated building: Find Gateways (the search
// and the reads of the gateways it finds, which take turns with it on the line) seen through the
// bus view-model, and an abort during a search.
#include "QuickSettings.h"
#include "app/TaveloApplicationSettings.h"
#include "mbuslink/mbus.h"
#include "sim/SimLine.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiProgress.h"

#include <QtTest>

#include <algorithm>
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

    void findGatewaysAdvancesToItsEnd();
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

void TestProgressE2E::findGatewaysAdvancesToItsEnd()
{
    bus->rescan();
    QVERIFY(QTest::qWaitFor(
        [this]() {
            return bus->gatewaysCount() == 3 && bus->idle() && !bus->progress()->active() && !samples.empty()
                && !samples.back().active;
        },
        kScanWait));

    // One operation: shown from its first report until it has ended; the bus may report idle
    // before the operation's last report arrives.
    const auto first = std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.active; });
    const auto end = std::find_if(first, samples.end(), [](const Sample& s) { return !s.active; });
    QVERIFY(end - first > 10);
    QVERIFY(std::all_of(end, samples.end(), [](const Sample& s) { return !s.active; }));

    std::vector<Sample> search;
    std::set<QString> phases;
    std::set<QString> subjects;
    size_t firstRead = 0;
    for (auto it = first; it != end; ++it) {
        if (it != first)
            QVERIFY(it->fraction >= (it - 1)->fraction);
        if (it->phase == QStringLiteral("search")) {
            search.push_back(*it);
            continue;
        }
        phases.insert(it->phase);
        subjects.insert(it->subject);
        QVERIFY(it->page <= it->pages);
        if (!firstRead)
            firstRead = search.size();
    }
    for (size_t i = 1; i < search.size(); ++i) {
        QVERIFY(search[i].done >= search[i - 1].done);
        QVERIFY(search[i].found >= search[i - 1].found);
    }
    // Three gateways with a common prefix: 8 levels of ten selections, the last before its probe.
    QCOMPARE(search.back().done, 79);
    QCOMPARE(search.back().total, 80);
    QCOMPARE(search.back().found, 3);
    QCOMPARE(phases, (std::set<QString>{"gateway", "radioScanList", "whitelist"}));
    QCOMPARE(subjects, (std::set<QString>{"31400101", "31400102", "31400103"}));
    // The gateways were read while the search went on.
    QVERIFY(firstRead > 0 && firstRead < search.size());
    for (GuiGateway* gateway : bus->gateways())
        QVERIFY(gateway->metersCount() > 0);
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
