// How long a search's probes wait for an answer, and how a late line makes them wait longer.

#include "mbus/ProbeWait.h"

#include <QtTest>

class TestProbeWait : public QObject
{
    Q_OBJECT

private slots:
    void startsAtTheAnswerWindow_data();
    void startsAtTheAnswerWindow();
    void learnsALateLineUpToTheReadTimeout();
};

void TestProbeWait::startsAtTheAnswerWindow_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("readTimeout");
    QTest::addColumn<long long>("wait");    // window (330 bit times + 50 ms) + one character + margin
    QTest::addColumn<long long>("longest"); // the read timeout, or the window where it is longer
    QTest::newRow("2400 baud") << 2400 << 700 << 187500LL + 4583 + 5000 << 700000LL;
    QTest::newRow("9600 baud") << 9600 << 700 << 84375LL + 1145 + 5000 << 700000LL;
    QTest::newRow("300 baud, window beyond the read timeout") << 300 << 700 << 1150000LL + 36666 + 5000
                                                              << 1150000LL + 36666 + 5000;
}

void TestProbeWait::startsAtTheAnswerWindow()
{
    QFETCH(int, baud);
    QFETCH(int, readTimeout);
    QFETCH(long long, wait);
    QFETCH(long long, longest);
    const ProbeWait probe(baud, readTimeout);
    QCOMPARE(probe.waitUs(), wait);
    QCOMPARE(probe.longestUs(), longest);
}

void TestProbeWait::learnsALateLineUpToTheReadTimeout()
{
    ProbeWait probe(9600, 700);
    const long long window = probe.waitUs();
    // Answers well inside the window change nothing; one near its end gets room.
    probe.heard(10000);
    QCOMPARE(probe.waitUs(), window);
    probe.heard(80000);
    QCOMPARE(probe.waitUs(), 80000LL + 20000 + ProbeWait::MarginUs);
    // A stray answer 150 ms late: covered, with room, and the wait never shrinks again.
    QVERIFY(probe.strayAfter(150000));
    QCOMPARE(probe.waitUs(), 150000LL + 37500 + ProbeWait::MarginUs);
    probe.heard(5000);
    QCOMPARE(probe.waitUs(), 150000LL + 37500 + ProbeWait::MarginUs);
    // Later than any wait up to the read timeout covers: the wait stops at the read timeout.
    QVERIFY(!probe.strayAfter(650000));
    QCOMPARE(probe.waitUs(), 700000LL);
}

QTEST_GUILESS_MAIN(TestProbeWait)
#include "tst_probewait.moc"
