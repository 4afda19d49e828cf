// The progress model of long bus work: the time-left estimate, the bar that never moves back,
// and the search's coverage fed with the probe outcomes of known lines.

#include "mbus/BusProgress.h"
#include "mbus/SearchCoverage.h"
#include "mbuslink/mbus.h"

#include <QtTest>

#include <functional>
#include <string>
#include <vector>

namespace {

// Replays the depth-first search over the identification digits of the given gateways the way
// the engine walks it, feeding the coverage, and calls look() before every probe.
struct Replay
{
    std::vector<std::string> ids;
    SearchCoverage coverage;
    std::function<void(const SearchCoverage&)> look;

    int matching(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& id : ids)
            n += id.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    void level(const std::string& prefix)
    {
        const std::string mask = prefix + std::string(8 - prefix.size(), 'F') + "5845FF36";
        coverage.beginLevel(10, true, mask, int(prefix.size()));
        for (char digit = '0'; digit <= '9'; ++digit) {
            if (look)
                look(coverage);
            const std::string mask = prefix + digit;
            const int n = matching(mask);
            const int outcome = n == 0 ? MBUS_PROBE_NOTHING : n == 1 ? MBUS_PROBE_SINGLE : MBUS_PROBE_COLLISION;
            coverage.probed(outcome);
            if (outcome == MBUS_PROBE_COLLISION && mask.size() < 8)
                level(mask);
        }
        coverage.endLevel();
    }
};

} // namespace

class TestBusProgress : public QObject
{
    Q_OBJECT

private slots:
    void remainingFromTimePerUnit_data();
    void remainingFromTimePerUnit();
    void ratchetNeverMovesBack();
    void batchOfGatewaysKnownExactlyOnceReached();
    void emptyLineCoversEverything();
    void spreadGatewaysGrowTheTotalAsCollisionsAppear();
    void abortedLevelDropsItsPendingDigits();
    void expectedGatewaysMakeTheTotalExactAtOnce();
};

void TestBusProgress::remainingFromTimePerUnit_data()
{
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("remaining");
    QTest::addColumn<double>("expected");
    QTest::newRow("nothing timed yet") << 0.0 << 0 << 80 << -1.0;
    QTest::newRow("units done in no time") << 0.0 << 3 << 10 << -1.0;
    QTest::newRow("0.6 s per selection") << 6.0 << 10 << 70 << 42.0;
    QTest::newRow("pages of 2 s") << 8.0 << 4 << 3 << 6.0;
    QTest::newRow("nothing left") << 12.0 << 4 << 0 << 0.0;
    QTest::newRow("overshoot counts as nothing left") << 12.0 << 5 << -1 << 0.0;
}

void TestBusProgress::remainingFromTimePerUnit()
{
    QFETCH(double, elapsed);
    QFETCH(int, done);
    QFETCH(int, remaining);
    QFETCH(double, expected);
    QCOMPARE(estimateRemainingSeconds(elapsed, done, remaining), expected);
}

void TestBusProgress::ratchetNeverMovesBack()
{
    ProgressRatchet ratchet;
    QCOMPARE(ratchet.next(3, 10), 0.3);
    // A collision adds ten selections: 4 of 20 would be 0.2, the bar holds.
    QCOMPARE(ratchet.next(4, 20), 0.3);
    QCOMPARE(ratchet.next(15, 20), 0.75);
    QCOMPARE(ratchet.next(0, 0), 0.75);
    QCOMPARE(ratchet.next(25, 20), 1.0);
    ratchet.reset();
    QCOMPARE(ratchet.next(1, 10), 0.1);
}

// The built-in line: three gateways 31400101 to 31400103 collide down to the last digit.
void TestBusProgress::batchOfGatewaysKnownExactlyOnceReached()
{
    Replay replay;
    replay.ids = {"31400101", "31400102", "31400103"};
    std::vector<int> totals;
    replay.look = [&](const SearchCoverage& c) { totals.push_back(c.expectedTotal()); };
    replay.level("");
    const SearchCoverage& c = replay.coverage;
    QCOMPARE(c.probes(), 80);
    QCOMPARE(c.pending(), 0);
    QCOMPARE(c.found(), 3);
    QCOMPARE(c.expectedTotal(), 80);
    QVERIFY(qAbs(c.covered() - 1.0) < 1e-9);
    // Before the first probe ten are known; the total only grows, and from the last level on
    // (probe 16) it is exact.
    QCOMPARE(totals.front(), 10);
    for (size_t i = 1; i < totals.size(); ++i)
        QVERIFY(totals[i] >= totals[i - 1]);
    QCOMPARE(totals[16], 80);
    QCOMPARE(totals.back(), 80);
}

void TestBusProgress::emptyLineCoversEverything()
{
    Replay replay;
    std::vector<double> covered;
    replay.look = [&](const SearchCoverage& c) { covered.push_back(c.covered()); };
    replay.level("");
    QCOMPARE(replay.coverage.probes(), 10);
    QCOMPARE(replay.coverage.expectedTotal(), 10);
    QCOMPARE(replay.coverage.found(), 0);
    QCOMPARE(covered.size(), size_t(10));
    for (size_t i = 0; i < covered.size(); ++i)
        QVERIFY(qAbs(covered[i] - 0.1 * double(i)) < 1e-9);
    QVERIFY(qAbs(replay.coverage.covered() - 1.0) < 1e-9);
}

void TestBusProgress::spreadGatewaysGrowTheTotalAsCollisionsAppear()
{
    Replay replay;
    replay.ids = {"12345678", "12345679", "50000000", "51000000", "90000001"};
    replay.level("");
    const SearchCoverage& c = replay.coverage;
    QCOMPARE(c.found(), 5);
    QCOMPARE(c.pending(), 0);
    // 10 at the first digit, 10 below "1" down to "1234567" (7 levels), 10 below "5".
    QCOMPARE(c.probes(), 10 + 7 * 10 + 10);
    QCOMPARE(c.expectedTotal(), c.probes());
    QVERIFY(qAbs(c.covered() - 1.0) < 1e-9);
}

void TestBusProgress::abortedLevelDropsItsPendingDigits()
{
    SearchCoverage c;
    c.beginLevel(10, true);
    c.probed(MBUS_PROBE_NOTHING);
    c.probed(MBUS_PROBE_COLLISION);
    c.beginLevel(10, true);
    c.probed(MBUS_PROBE_SINGLE);
    QCOMPARE(c.pending(), 8 + 9);
    QCOMPARE(c.expectedTotal(), 3 + 17);
    QVERIFY(qAbs(c.covered() - 0.11) < 1e-9);
    // The search stops (an error or an abort): the levels end with digits left over.
    c.endLevel();
    c.endLevel();
    QCOMPARE(c.pending(), 0);
    QCOMPARE(c.expectedTotal(), 3);
    QCOMPARE(c.found(), 1);
}

// A channel that knows its gateways: the collisions they will cause are counted before they are
// seen. Two known gateways gone from the line take their share away when their digit is probed.
void TestBusProgress::expectedGatewaysMakeTheTotalExactAtOnce()
{
    Replay replay;
    replay.ids = {"31400101", "31400102", "31400103"};
    replay.coverage.expect({"3140010158450136", "3140010258450136", "3140010358450136", "7000000158450136",
                            "7000000258450136"});
    std::vector<int> totals;
    replay.look = [&](const SearchCoverage& c) { totals.push_back(c.expectedTotal()); };
    replay.level("");
    QCOMPARE(replay.coverage.probes(), 80);
    QCOMPARE(replay.coverage.found(), 3);
    // 80 for the three on the line, 70 below 7 for the two gone (seven levels down to 7000000).
    QCOMPARE(totals.front(), 150);
    for (size_t i = 1; i < totals.size(); ++i)
        QVERIFY(totals[i] <= totals[i - 1]);
    QCOMPARE(totals.back(), 80);
}

QTEST_GUILESS_MAIN(TestBusProgress)
#include "tst_busprogress.moc"
