// Progress of gateway reads over a channel, fed by hand with a clock the test turns, and the
// view-model object the bar binds to.

#include "viewmodel/FindProgress.h"
#include "viewmodel/GuiProgress.h"
#include "viewmodel/RefreshProgress.h"

#include <QSignalSpy>
#include <QtTest>

#include <vector>

namespace {
using Part = RefreshProgress::Part;
using Clock = RefreshProgress::Clock;

// Records every report together with its sequence number and replaces the clock by one that moves
// only when wait is called, so elapsed and remaining times come out exact.
struct Fixture
{
    RefreshProgress progress;
    // One hour past the clock's epoch, so a time point that was never set cannot be mistaken for
    // the current time.
    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    std::vector<BusProgress> reports;
    std::vector<std::uint64_t> sequences;

    // Both callbacks capture this, so a Fixture must stay where it was built and must not be
    // copied or moved.
    Fixture()
    {
        progress.setClock([this] { return now; });
        progress.setListener([this](const BusProgress& p, std::uint64_t s) {
            reports.push_back(p);
            sequences.push_back(s);
        });
    }
    // The argument is in fractional seconds and is cast to the ticks of the clock. Nothing sleeps.
    void wait(double seconds) { now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)); }
    // Valid only once a report has arrived, since back() on an empty vector is undefined.
    const BusProgress& last() const { return reports.back(); }
};
} // namespace

class TestRefreshProgress : public QObject
{
    Q_OBJECT

private slots:
    void pagesOfALength_data();
    void pagesOfALength();
    void gatewayRefreshCountsStateAndPages();
    void freshCountsResizeTheListsToCome();
    void discardedReadsLeaveTheTotal();
    void nextReadStartsANewOperation();
    void progressSettersEmitOnlyOnChange();
    void endOfOperationHidesAndKeepsFigures();
    void searchSubjectIsTheNarrowedPrefix_data();
    void searchSubjectIsTheNarrowedPrefix();
    void findGatewaysShowsSearchAndReadsAsOne();
};

void TestRefreshProgress::pagesOfALength_data()
{
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("pages");
    // A state read is one page whatever number of entries is passed.
    QTest::newRow("state") << int(Part::State) << 40 << 1;
    // An empty list still takes one request to find out that it is empty, so the minimum is 1.
    QTest::newRow("empty list still one page") << int(Part::RadioScanList) << 0 << 1;
    QTest::newRow("rsl 20") << int(Part::RadioScanList) << 20 << 1;
    // A radio scan list page holds 20 entries, so entry 21 opens a second page.
    QTest::newRow("rsl 21") << int(Part::RadioScanList) << 21 << 2;
    QTest::newRow("whitelist 18") << int(Part::Whitelist) << 18 << 1;
    // A whitelist page holds 18 entries. Nineteen need two pages, and 63 need four: three full
    // ones make 54 and the last carries 9.
    QTest::newRow("whitelist 19") << int(Part::Whitelist) << 19 << 2;
    QTest::newRow("whitelist 63") << int(Part::Whitelist) << 63 << 4;
}

void TestRefreshProgress::pagesOfALength()
{
    QFETCH(int, part);
    QFETCH(int, entries);
    QFETCH(int, pages);
    QCOMPARE(RefreshProgress::pagesFor(Part(part), entries), pages);
}

void TestRefreshProgress::gatewayRefreshCountsStateAndPages()
{
    Fixture f;
    // queued returns the token by which later calls name this read. The last argument is the
    // number of entries expected, from which the pages are worked out.
    const int state = f.progress.queued("31400102", Part::State, 0);
    const int rsl = f.progress.queued("31400102", Part::RadioScanList, 25); // 2 pages
    const int wl = f.progress.queued("31400102", Part::Whitelist, 5);       // 1 page
    QVERIFY(f.reports.empty()); // nothing shown before the engine takes a read up

    // Zero pages means the read has been taken up but nothing has come back. The total is 1 for
    // the state, 2 for the radio scan list and 1 for the whitelist; with nothing timed yet, the
    // time left is -1.
    f.progress.replyProgress(state, 0);
    QCOMPARE(f.last().phase, BusProgress::Phase::ReadingGateway);
    QCOMPARE(f.last().subject, std::string("31400102"));
    QCOMPARE(f.last().done, 0);
    QCOMPARE(f.last().total, 4);
    QCOMPARE(f.last().remainingSeconds, -1.0);
    f.wait(1.0);
    f.progress.replyProgress(state, 1);
    QCOMPARE(f.last().done, 1);
    QCOMPARE(f.last().remainingSeconds, 3.0); // 1 s per unit, 3 to go
    f.progress.ended(state, 0);

    f.progress.replyProgress(rsl, 0);
    QCOMPARE(f.last().phase, BusProgress::Phase::ReadingRadioScanList);
    // page is the one being waited for, so it is one more than the pages received in this read.
    QCOMPARE(f.last().page, 1);
    QCOMPARE(f.last().pages, 2);
    f.wait(3.0);
    f.progress.replyProgress(rsl, 1);
    QCOMPARE(f.last().page, 2);
    QCOMPARE(f.last().done, 2);
    // Four seconds have gone by for two units, the state and the first page, which makes 2 s each.
    // The average runs over the whole operation and not just this list.
    QCOMPARE(f.last().remainingSeconds, 4.0); // 2 s per unit, 2 to go
    f.progress.replyProgress(rsl, 2);
    f.progress.ended(rsl, 25);
    // The count passed to ended is added to found, so the figure grows only when a list is
    // complete.
    QCOMPARE(f.last().found, 25);

    f.progress.replyProgress(wl, 0);
    QCOMPARE(f.last().phase, BusProgress::Phase::ReadingWhitelist);
    f.progress.replyProgress(wl, 1);
    f.progress.ended(wl, 5);
    // Ending the last outstanding read closes the operation. The final report keeps its figures: 4
    // of 4 units, and 25 + 5 = 30 entries found.
    QCOMPARE(f.last().phase, BusProgress::Phase::Idle);
    QCOMPARE(f.last().done, 4);
    QCOMPARE(f.last().total, 4);
    QCOMPARE(f.last().found, 30);
    QCOMPARE(f.last().fraction, 1.0);

    // Done and fraction may stand still between reports but must not fall. The sequence number has
    // to rise each time, so that a receiver can tell a newer report from an older one.
    for (size_t i = 1; i < f.reports.size(); ++i) {
        QVERIFY(f.reports[i].fraction >= f.reports[i - 1].fraction);
        QVERIFY(f.reports[i].done >= f.reports[i - 1].done);
        QVERIFY(f.sequences[i] > f.sequences[i - 1]);
    }
}

void TestRefreshProgress::freshCountsResizeTheListsToCome()
{
    Fixture f;
    const int state = f.progress.queued("31400101", Part::State, 0);
    // Zero expected entries still make one page, so the four reads start with a total of 4.
    const int rsl = f.progress.queued("31400101", Part::RadioScanList, 0);
    const int wl = f.progress.queued("31400101", Part::Whitelist, 0);
    const int other = f.progress.queued("31400103", Part::Whitelist, 0);
    f.progress.replyProgress(state, 0);
    QCOMPARE(f.last().total, 4);
    // The state says 45 heard and 40 listed: 3 and 3 pages; another gateway's list keeps its own.
    f.progress.expectEntries("31400101", 45, 40);
    f.progress.replyProgress(state, 1);
    QCOMPARE(f.last().total, 1 + 3 + 3 + 1);
    // More pages than expected still count: the total follows what came.
    f.progress.ended(state, 0);
    // Four pages arrive where three were expected. The list grows to 4 and the total from 8 to 9.
    f.progress.replyProgress(rsl, 4);
    QCOMPARE(f.last().pages, 4);
    QCOMPARE(f.last().total, 1 + 4 + 3 + 1);
    f.progress.ended(rsl, 70);
    // This list and the next end without a page having come, so they drop out of the total. That
    // leaves 1 + 4 units, all done.
    f.progress.ended(wl, 0);
    f.progress.ended(other, 0);
    QCOMPARE(f.last().phase, BusProgress::Phase::Idle);
    QCOMPARE(f.last().done, f.last().total);
}

// An abort discards the queued reads: they end without pages and leave the total.
void TestRefreshProgress::discardedReadsLeaveTheTotal()
{
    Fixture f;
    std::vector<int> tokens;
    // Thirty entries take 2 pages, so each gateway adds 1 + 2 + 1 = 4 units and the three together
    // add 12.
    for (const char* gateway : {"31400101", "31400102", "31400103"}) {
        tokens.push_back(f.progress.queued(gateway, Part::State, 0));
        tokens.push_back(f.progress.queued(gateway, Part::RadioScanList, 30));
        tokens.push_back(f.progress.queued(gateway, Part::Whitelist, 5));
    }
    f.progress.replyProgress(tokens[0], 0);
    QCOMPARE(f.last().total, 3 * 4);
    f.progress.replyProgress(tokens[0], 1);
    f.progress.ended(tokens[0], 0);
    f.progress.replyProgress(tokens[1], 1);
    // Tokens 2 to 8 are the reads that were never taken up. Ending them must not show any of them
    // as the current read, so the phase stays with the list in progress.
    for (size_t i = 2; i < tokens.size(); ++i)
        f.progress.ended(tokens[i], 0);
    QCOMPARE(f.last().phase, BusProgress::Phase::ReadingRadioScanList);
    QCOMPARE(f.last().total, 1 + 2); // the list in progress still expects its second page
    f.progress.ended(tokens[1], 0);  // and fails after the first
    QCOMPARE(f.last().phase, BusProgress::Phase::Idle);
    // The second page never came, so it leaves the total too: the state and one page are 2 of 2,
    // and the operation still ends complete.
    QCOMPARE(f.last().done, 2);
    QCOMPARE(f.last().total, 2);
}

void TestRefreshProgress::nextReadStartsANewOperation()
{
    Fixture f;
    const int first = f.progress.queued("31400101", Part::State, 0);
    f.progress.replyProgress(first, 1);
    f.wait(5);
    f.progress.ended(first, 0);
    QCOMPARE(f.last().phase, BusProgress::Phase::Idle);
    // Queued after the operation ended, this read begins a new one. Without a fresh start the
    // total would be 2 and the five seconds waited above would still count as elapsed.
    const int second = f.progress.queued("31400101", Part::Whitelist, 0);
    f.progress.replyProgress(second, 0);
    QCOMPARE(f.last().done, 0);
    QCOMPARE(f.last().total, 1);
    QCOMPARE(f.last().fraction, 0.0);
    QCOMPARE(f.last().elapsedSeconds, 0.0);
    QCOMPARE(f.last().found, 0);
}

void TestRefreshProgress::progressSettersEmitOnlyOnChange()
{
    GuiProgress progress;
    QSignalSpy active(&progress, &GuiProgress::activeChanged);
    QSignalSpy done(&progress, &GuiProgress::doneChanged);
    QSignalSpy remaining(&progress, &GuiProgress::remainingSecondsChanged);
    QSignalSpy subject(&progress, &GuiProgress::subjectChanged);
    QSignalSpy updated(&progress, &GuiProgress::updated);
    BusProgress report;
    report.phase = BusProgress::Phase::ReadingWhitelist;
    report.subject = "31400102";
    report.done = 3;
    report.total = 4;
    // Shown in whole seconds: 41.6 and the later 42.2 both round to 42, so the second must not
    // count as a change.
    report.remainingSeconds = 41.6;
    progress.show(report);
    QCOMPARE(active.count(), 1);
    QCOMPARE(done.count(), 1);
    QCOMPARE(remaining.count(), 1);
    QCOMPARE(progress.remainingSeconds(), 42);
    progress.show(report);
    report.remainingSeconds = 42.2; // the same whole second
    progress.show(report);
    QCOMPARE(active.count(), 1);
    QCOMPARE(done.count(), 1);
    QCOMPARE(remaining.count(), 1);
    QCOMPARE(subject.count(), 1);
    // Three calls have been made, but only the first changed anything; updated is sent once per
    // call that has a visible effect and not once per field.
    QCOMPARE(updated.count(), 1);
    report.done = 4;
    progress.show(report);
    QCOMPARE(done.count(), 2);
    // A new done figure touches its own signal and updated only. The others stay quiet, so
    // bindings that did not change are not evaluated again.
    QCOMPARE(active.count(), 1);
    QCOMPARE(updated.count(), 2);
}

void TestRefreshProgress::endOfOperationHidesAndKeepsFigures()
{
    GuiProgress progress;
    BusProgress report;
    report.phase = BusProgress::Phase::Searching;
    report.subject = "314FFFFF5845FF36";
    report.done = 31;
    report.total = 80;
    progress.show(report);
    QVERIFY(progress.active());
    QCOMPARE(progress.phase(), QStringLiteral("search"));
    // The search mask is cut down to the digits already settled, 314.
    QCOMPARE(progress.subject(), QStringLiteral("314"));
    report.phase = BusProgress::Phase::Idle;
    report.done = 80;
    report.fraction = 1;
    progress.show(report);
    // An idle report switches the bar off and empties the phase, while done and total keep their
    // last values for whoever still displays them.
    QVERIFY(!progress.active());
    QCOMPARE(progress.phase(), QString());
    QCOMPARE(progress.done(), 80);
    QCOMPARE(progress.total(), 80);
    report.phase = BusProgress::Phase::ReadingGateway;
    progress.show(report);
    QVERIFY(progress.active());
    // hide switches the object off without any report, even in the middle of a read.
    progress.hide();
    QVERIFY(!progress.active());
}

void TestRefreshProgress::searchSubjectIsTheNarrowedPrefix_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("subject");
    // Only the first eight digits are looked at, and they are taken up to the first wildcard F. At
    // the start all eight are wildcards, so the subject is empty.
    QTest::newRow("start") << "FFFFFFFF5845FF36" << "";
    QTest::newRow("first digit") << "3FFFFFFF5845FF36" << "3";
    // With all eight digits settled the prefix stops there; the rest of the mask never shows.
    QTest::newRow("last digit") << "314001025845FF36" << "31400102";
    QTest::newRow("lower-case wildcard") << "31fFFFFF5845FF36" << "31";
}

void TestRefreshProgress::searchSubjectIsTheNarrowedPrefix()
{
    QFETCH(QString, mask);
    QFETCH(QString, subject);
    QCOMPARE(GuiProgress::searchSubject(mask.toStdString()), subject);
}


// Find Gateways: the search and the reads of the gateways it found take turns. Whichever reports,
// the time left is that of both, the bar does not move back, and it ends when both have ended.
void TestRefreshProgress::findGatewaysShowsSearchAndReadsAsOne()
{
    FindProgress find;
    const Clock::time_point start = Clock::time_point() + std::chrono::hours(1);
    find.start(start);
    // Builds a report from just the three fields that matter here. The time is passed separately,
    // so each call below states its own moment.
    auto report = [](BusProgress::Phase phase, const char* subject, double left) {
        BusProgress p;
        p.phase = phase;
        p.subject = subject;
        p.remainingSeconds = left;
        return p;
    };
    BusProgress shown = find.search(report(BusProgress::Phase::Searching, "3FFFFFFF5845FF36", 40), start + std::chrono::seconds(10));
    QCOMPARE(shown.remainingSeconds, 40.0);
    // Ten seconds have passed and 40 are left, so 10 of 50 are done, which is 0.2.
    QCOMPARE(shown.fraction, 0.2);
    // Reads not timed yet add nothing; timed, they add their own time left.
    shown = find.reads(report(BusProgress::Phase::ReadingGateway, "31400101", -1), start + std::chrono::seconds(11));
    // A time left of -1 means unknown and must not be added as a number, which would give 39. The
    // phase follows the side that reported last.
    QCOMPARE(shown.remainingSeconds, 40.0);
    QCOMPARE(shown.phase, BusProgress::Phase::ReadingGateway);
    shown = find.reads(report(BusProgress::Phase::ReadingRadioScanList, "31400101", 5), start + std::chrono::seconds(12));
    // The 40 s from the last search report are added to the 5 s of the reads. The search figure is
    // kept as reported and not counted down by the two seconds since.
    QCOMPARE(shown.remainingSeconds, 45.0);
    const double before = shown.fraction;
    // The reads end while the search goes on: it is shown again, with its own time left.
    shown = find.reads(report(BusProgress::Phase::Idle, "", 0), start + std::chrono::seconds(15));
    // The idle report brings neither phase nor subject of its own, so both come from the last
    // search report, which has to be remembered for this.
    QCOMPARE(shown.phase, BusProgress::Phase::Searching);
    QCOMPARE(shown.subject, std::string("3FFFFFFF5845FF36"));
    QCOMPARE(shown.remainingSeconds, 40.0);
    QVERIFY(shown.fraction >= before);
    // A search that ended with reads still to come leaves them shown; then it is over.
    shown = find.reads(report(BusProgress::Phase::ReadingWhitelist, "31400102", 3), start + std::chrono::seconds(50));
    shown = find.search(report(BusProgress::Phase::Idle, "", 0), start + std::chrono::seconds(51));
    QCOMPARE(shown.phase, BusProgress::Phase::ReadingWhitelist);
    // The ended search adds nothing more, so the 3 s are those of the reads alone.
    QCOMPARE(shown.remainingSeconds, 3.0);
    // The end of the search can be asked for separately, because the combined phase still shows a
    // read at this moment.
    QVERIFY(find.searchOver());
    shown = find.reads(report(BusProgress::Phase::Idle, "", 0), start + std::chrono::seconds(54));
    QCOMPARE(shown.phase, BusProgress::Phase::Idle);
    // Only when both sides have ended does the bar reach 1 and the phase turn idle.
    QCOMPARE(shown.fraction, 1.0);
}

QTEST_GUILESS_MAIN(TestRefreshProgress)
#include "tst_refreshprogress.moc"
