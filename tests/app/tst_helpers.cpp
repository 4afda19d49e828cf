/*
 * Checks the hex, version and byte-order helpers against fixed values, and the Timer, which runs
 * its function on another thread. Most timer slots share one pattern: the function captures a
 * shared counter and a shared probe, the slot keeps a weak reference to the probe and drops its
 * own strong one, and the probe expires once the timer's thread has let the function go. A slot
 * that expects no call checks the counter after that, as a zero read earlier would not prove that
 * none follows.
 */
#include "app/Helpers.h"
#include "app/Timer.h"

#include <QtTest>

#include <atomic>
#include <memory>

class TestHelpers : public QObject
{
    Q_OBJECT

private slots:
    void hexForms();
    void hexBytes_data();
    void hexBytes();
    void hexDumpLogsOneLine();
    void versions_data();
    void versions();
    void reverse_data();
    void reverse();
    void timeoutRuns();
    void timeoutStoppedNeverRuns();
    void restartAfterStopRunsOnlyTheNewFunction();
    void destroyedTimerNeverRuns();
    void intervalRepeatsUntilStopped();
    void stoppedRunEndsItsThreadAtOnce_data();
    void stoppedRunEndsItsThreadAtOnce();
};

namespace {
// Passes when the thread holding `probe`'s function is gone, so later checks see its final effect.
void waitForThreadEnd(std::weak_ptr<int> probe)
{
    // Callers must have dropped their own copy of the probe, or it would not expire within the
    // five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(probe.expired(), 5000);
}
}

void TestHelpers::hexForms()
{
    QCOMPARE(toHexString(uint64_t(0)), QStringLiteral("00 00 00 00 00 00 00 00"));
    // The argument's type picks the overload: 64 bits give eight spaced bytes, 32 bits eight
    // digits in one run, both padded with zeros.
    QCOMPARE(toHexString(uint64_t(0x0701A51123456789ULL)), QStringLiteral("07 01 A5 11 23 45 67 89"));
    QCOMPARE(toHexString(uint64_t(~0ULL)), QStringLiteral("FF FF FF FF FF FF FF FF"));
    QCOMPARE(toHexString(uint32_t(1)), QStringLiteral("00000001"));
    QCOMPARE(toHexString(uint32_t(0x12345678)), QStringLiteral("12345678"));
    QCOMPARE(toHexString(uint32_t(0xABCDEF01)), QStringLiteral("ABCDEF01"));
    QCOMPARE(toHexString(QByteArray()), QString());
    QCOMPARE(toHexString(QByteArray::fromHex("00ff7a")), QStringLiteral("00 FF 7A"));
}

void TestHelpers::hexBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("spaced");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QByteArray() << true << true << "";
    QTest::newRow("one byte spaced") << QByteArray::fromHex("0a") << true << false << "0A";
    QTest::newRow("spaced") << QByteArray::fromHex("0102fe") << true << false << "01 02 FE";
    QTest::newRow("packed") << QByteArray::fromHex("0102fe") << false << false << "0102FE";
    // Reversal turns the order of the bytes, not of the digits within them: FE stays FE.
    QTest::newRow("reversed spaced") << QByteArray::fromHex("0102fe") << true << true << "FE 02 01";
    QTest::newRow("reversed packed") << QByteArray::fromHex("0102fe") << false << true << "FE0201";
}

void TestHelpers::hexBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, spaced);
    QFETCH(bool, reversed);
    QFETCH(QString, expected);
    QCOMPARE(toHexString(reinterpret_cast<const unsigned char*>(bytes.constData()),
                         static_cast<size_t>(bytes.size()), spaced, reversed),
             expected);
}

void TestHelpers::hexDumpLogsOneLine()
{
    const unsigned char frame[] = {0x10, 0x5B, 0xFE, 0x59, 0x16};
    QTest::ignoreMessage(QtDebugMsg, "10 5B FE 59 16");
    hexDump(frame, sizeof frame);
    QTest::ignoreMessage(QtDebugMsg, "E5");
    hexDump(QByteArray::fromHex("e5"));
}

void TestHelpers::versions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");

    // Missing segments count as 0, so 1.2 equals 1.2.0 and, further down, the empty text equals
    // 0.0.
    QTest::newRow("missing segment is 0") << "1.2" << "1.2.0" << 0;
    QTest::newRow("numeric not textual") << "1.10" << "1.9" << 1;
    QTest::newRow("numeric not textual, reversed") << "1.9" << "1.10" << -1;
    QTest::newRow("equal") << "2.0.1" << "2.0.1" << 0;
    QTest::newRow("longer and greater") << "1.2.0.1" << "1.2" << 1;
    QTest::newRow("first segment decides") << "2" << "1.99.99" << 1;
    QTest::newRow("leading zeros") << "1.02" << "1.2" << 0;
    QTest::newRow("empty versus zero") << "" << "0.0" << 0;
    QTest::newRow("empty versus 0.1") << "" << "0.1" << -1;
    QTest::newRow("digits before suffix") << "1.2rc" << "1.2" << 0;
    // Too large for 64 bits, the segment must stay the greater one rather than wrap or fall to 0,
    // which would put it below 5.
    QTest::newRow("huge segment saturates") << "1.99999999999999999999999" << "1.5" << 1;
}

void TestHelpers::versions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(compareVersions(a, b), expected);
    // Swapping the arguments must flip the sign, so each row also covers the opposite order.
    QCOMPARE(compareVersions(b, a), -expected);
}

void TestHelpers::reverse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("one") << QByteArray::fromHex("01") << QByteArray::fromHex("01");
    QTest::newRow("even") << QByteArray::fromHex("01020304") << QByteArray::fromHex("04030201");
    // With an odd count the middle byte, 03, stays where it is.
    QTest::newRow("odd") << QByteArray::fromHex("0102030405") << QByteArray::fromHex("0504030201");
}

void TestHelpers::reverse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    // The non-const data() detaches the fetched copy first, so reversing in place leaves the
    // table's bytes alone.
    reverseBytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<size_t>(bytes.size()));
    QCOMPARE(bytes, expected);
}

void TestHelpers::timeoutRuns()
{
    Timer timer;
    // Atomic because the timer's thread increments it while this one polls.
    std::atomic<int> calls{0};
    timer.setTimeout([&calls]() { ++calls; }, 20);
    QVERIFY(timer.isActive());
    QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, 5000);
    // Polled as well, since the count can rise before the timer reports itself inactive.
    QTRY_VERIFY_WITH_TIMEOUT(!timer.isActive(), 5000);
}

void TestHelpers::timeoutStoppedNeverRuns()
{
    Timer timer;
    // Shared ownership keeps the counter valid for the function even if its thread outlives this
    // slot.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto probe = std::make_shared<int>(0);
    timer.setTimeout([calls, probe]() { ++*calls; }, 50);
    std::weak_ptr<int> watch = probe;
    // From here on the slot no longer keeps the probe alive; the function's copy does.
    probe.reset();
    timer.stop();
    QVERIFY(!timer.isActive());
    waitForThreadEnd(watch);
    QCOMPARE(calls->load(), 0);
}

void TestHelpers::restartAfterStopRunsOnlyTheNewFunction()
{
    // A debounce stops and restarts; the first delay must not fire the new run early or twice.
    Timer timer;
    auto first = std::make_shared<std::atomic<int>>(0);
    auto second = std::make_shared<std::atomic<int>>(0);
    auto probe = std::make_shared<int>(0);
    timer.setTimeout([first, probe]() { ++*first; }, 30);
    std::weak_ptr<int> watch = probe;
    probe.reset();
    timer.stop();
    // The new delay is ten times the first, which leaves time for the first thread to end and its
    // count to be checked before the second run is due.
    timer.setTimeout([second]() { ++*second; }, 300);
    waitForThreadEnd(watch);
    QCOMPARE(first->load(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(second->load(), 1, 5000);
}

void TestHelpers::destroyedTimerNeverRuns()
{
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto probe = std::make_shared<int>(0);
    {
        Timer timer;
        timer.setTimeout([calls, probe]() { ++*calls; }, 30);
    }
    // The timer is already gone here; the local probe is still held, so the weak reference starts
    // out valid.
    std::weak_ptr<int> watch = probe;
    probe.reset();
    waitForThreadEnd(watch);
    QCOMPARE(calls->load(), 0);
}

void TestHelpers::intervalRepeatsUntilStopped()
{
    Timer timer;
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto probe = std::make_shared<int>(0);
    timer.setInterval([calls, probe]() { ++*calls; }, 10);
    std::weak_ptr<int> watch = probe;
    probe.reset();
    // At least three rather than exactly three, as further runs may happen between two polls.
    QTRY_VERIFY_WITH_TIMEOUT(calls->load() >= 3, 5000);
    QVERIFY(timer.isActive());
    timer.stop();
    QVERIFY(!timer.isActive());
    // The repeating thread ends once stopped.
    waitForThreadEnd(watch);
}

QTEST_GUILESS_MAIN(TestHelpers)
void TestHelpers::stoppedRunEndsItsThreadAtOnce_data()
{
    QTest::addColumn<bool>("interval");
    QTest::addColumn<bool>("destroy");
    QTest::newRow("timeout, stopped") << false << false;
    QTest::newRow("timeout, timer destroyed") << false << true;
    QTest::newRow("interval, stopped") << true << false;
    QTest::newRow("interval, timer destroyed") << true << true;
}

void TestHelpers::stoppedRunEndsItsThreadAtOnce()
{
    // A debounced timer restarted for every loaded project must not leave a thread sleeping out
    // each old delay: a minute here would outlast the wait below.
    QFETCH(bool, interval);
    QFETCH(bool, destroy);
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto probe = std::make_shared<int>(0);
    std::weak_ptr<int> watch = probe;
    {
        Timer timer;
        // fn holds the probe too, so it has to leave scope with the inner block before the wait
        // begins.
        const auto fn = [calls, probe]() { ++*calls; };
        if (interval)
            timer.setInterval(fn, 60000);
        else
            timer.setTimeout(fn, 60000);
        probe.reset();
        if (!destroy)
            timer.stop();
        // A timer about to be destroyed is still active here, so its state is checked only after
        // stop().
        QVERIFY(destroy || !timer.isActive());
    }
    waitForThreadEnd(watch);
    // Ending early must not count as the delay running out.
    QCOMPARE(calls->load(), 0);
}

#include "tst_helpers.moc"
