// The gateway's lists in its meter objects: slot numbering, merges, removal and the checks made
// before anything is sent.
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/PagedSlots.h"
#include "viewmodel/TaveloProxyModel.h"

#include "project/LogCapture.h"

#include <QSignalSpy>
#include <QStandardItem>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {
const MbusSecondaryAddress kGateway = 0x3601455812345678ull;

// The index is added to the low digits, so addresses stay distinct and ascending. The text form is
// hexadecimal: index 5 ends in 05, index 10 in 0A. addMeterByText spells out index 5 by hand and
// depends on this base.
MbusSecondaryAddress meterAddress(int i)
{
    return 0x0701043220000000ull + MbusSecondaryAddress(i);
}

// Entry i gets a signal strength of -50 - i, so a test can tell which entry a meter was filled
// from: meter 3 has -53. The value must fit int8_t, which holds up to n = 79 (-128).
std::list<RadioScanListEntry> radioList(int n, bool encrypted = false)
{
    std::list<RadioScanListEntry> entries;
    for (int i = 0; i < n; ++i)
        entries.push_back({meterAddress(i), int8_t(-50 - i), encrypted});
    return entries;
}

// A whitelist of `count` meters numbered from `first`.
std::list<WhitelistEntry> whitelistOf(int first, int count)
{
    std::list<WhitelistEntry> entries;
    for (int i = first; i < first + count; ++i)
        entries.push_back({meterAddress(i), false});
    return entries;
}

std::list<WhitelistEntry> whitelist(std::initializer_list<int> meters, bool hasKey = false)
{
    std::list<WhitelistEntry> entries;
    for (int i : meters)
        entries.push_back({meterAddress(i), hasKey});
    return entries;
}

// Waits for the callback of a per-meter operation (delivered on the GUI thread).
int awaitStatus(const std::function<void(GuiGateway::VoidCallback)>& operation)
{
    // -1 stands for "not answered yet" and is also what a timeout returns, so callers compare with
    // a real status such as 0. qWaitFor keeps the event loop running meanwhile; a blocking wait
    // would hold up the very callback it waits for.
    int status = -1;
    operation([&status](MbusResult<void*> r) { status = r.status; });
    if (!QTest::qWaitFor([&]() { return status != -1; }, 5000))
        return -1;
    return status;
}
}

class TestGatewayLists : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test and every data row, also after a failed one. The sink set in
    // fullWhitelistShowsTheDialog captures a local list by reference, so it must not outlive that
    // test.
    void cleanup() { BackendHooks::setDialogSink(nullptr); }

    void pagedSlots_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<QList<int>>("expected");
        // Slots start at 8 and run backwards within a page. Five entries make one part-filled
        // page, so index 0 gets slot 12 and index 4 gets slot 8.
        QTest::newRow("5 radio entries") << 5 << kRadioScanListPageSize << QList<int>{12, 11, 10, 9, 8};
        QList<int> nineteen;
        // A whitelist page holds 18 entries: indexes 0 to 17 take slots 25 down to 8. Index 18 is
        // alone on the second page and gets that page's first slot, 26.
        for (int s = 25; s >= 8; --s)
            nineteen << s;
        nineteen << 26;
        QTest::newRow("19 whitelist entries") << 19 << kWhitelistPageSize << nineteen;
        QList<int> twentyFive;
        // A radio scan page holds 20 entries: indexes 0 to 19 take slots 27 down to 8. The
        // remaining five fill slots 28 to 32, again highest first, so index 20 gets 32 and index
        // 24 gets 28.
        for (int s = 27; s >= 8; --s)
            twentyFive << s;
        for (int s = 32; s >= 28; --s)
            twentyFive << s;
        QTest::newRow("25 radio entries") << 25 << kRadioScanListPageSize << twentyFive;
    }
    void pagedSlots()
    {
        QFETCH(int, n);
        QFETCH(int, pageSize);
        QFETCH(QList<int>, expected);
        QList<int> actual;
        for (int i = 0; i < n; ++i)
            actual << pagedSlot(i, n, pageSize);
        QCOMPARE(actual, expected);
    }

    void radioScanListMerge()
    {
        GuiMbus bus;
        GuiGateway* gateway = bus.findOrCreateGateway(kGateway);
        QSignalSpy meters(gateway, &GuiGateway::metersChanged);
        gateway->mergeRadioScanList(radioList(25, true));
        QCOMPARE(gateway->metersCount(), 25);
        QCOMPARE(int(gateway->radioScanListEntries()), 25);
        // The slot follows from the position in the list, as in pagedSlots: the first of 25
        // entries is at the top of the full page, 27, and the last at the bottom of the second
        // page, 28.
        QCOMPARE(int(gateway->findMeter(meterAddress(0))->radioScanListSlot()), 27);
        QCOMPARE(int(gateway->findMeter(meterAddress(24))->radioScanListSlot()), 28);
        QCOMPARE(gateway->findMeter(meterAddress(3))->signalStrength(), -53);
        QVERIFY(gateway->findMeter(meterAddress(3))->encrypted());
        QCOMPARE(gateway->treeItem()->rowCount(), 25);
        // One signal for the whole list, not one for each of the 25 meters.
        QCOMPARE(meters.count(), 1);

        // An empty list keeps every meter object but takes it off the list.
        gateway->mergeRadioScanList({});
        QCOMPARE(gateway->metersCount(), 25);
        QCOMPARE(int(gateway->radioScanListEntries()), 0);
        for (GuiMeter* meter : gateway->meters())
            QCOMPARE(int(meter->radioScanListSlot()), 0);
        // The last known signal strength outlives the entry, so leaving the list clears the slot
        // but not what was measured.
        QCOMPARE(gateway->findMeter(meterAddress(3))->signalStrength(), -53);
    }

    // What QML sees: a list's new meters arrive as one insertion, known meters as none.
    void listMergesInsertNewRowsOnce_data()
    {
        QTest::addColumn<bool>("whitelist");
        QTest::newRow("radio scan list") << false;
        QTest::newRow("whitelist") << true;
    }
    void listMergesInsertNewRowsOnce()
    {
        QFETCH(bool, whitelist);
        GuiMbus bus;
        GuiGateway* gateway = bus.findOrCreateGateway(kGateway);
        // Feeds the same range of meters through either merge, so both lists have to meet the same
        // expectations about rows.
        const auto merge = [&](int first, int count) {
            if (whitelist) {
                gateway->mergeWhitelist(whitelistOf(first, count));
            } else {
                std::list<RadioScanListEntry> entries;
                for (int i = first; i < first + count; ++i)
                    entries.push_back({meterAddress(i), int8_t(-60), false});
                gateway->mergeRadioScanList(entries);
            }
        };
        // The spy sits on the proxy model, so it counts what reaches a view after filtering. The
        // arguments of rowsInserted are parent, first row and last row, hence at(1) and at(2)
        // below.
        QSignalSpy inserted(bus.proxyModel(), &QAbstractItemModel::rowsInserted);
        merge(0, 40);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(inserted.at(0).at(2).toInt(), 39);
        merge(30, 20); // 10 known, 10 new
        QCOMPARE(inserted.count(), 2);
        // Meters 30 to 39 keep their rows. Meters 40 to 49 are appended behind them, so the second
        // insertion spans rows 40 to 49.
        QCOMPARE(inserted.at(1).at(1).toInt(), 40);
        QCOMPARE(inserted.at(1).at(2).toInt(), 49);
        // All 50 are known by now, so the insertion count has to stay at 2.
        merge(0, 50);
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(gateway->treeItem()->rowCount(), 50);
        QCOMPARE(bus.proxyModel()->rowCount(bus.proxyModel()->index(0, 0)), 50);
    }

    void whitelistMergeCreatesUnknownMeters()
    {
        GuiMbus bus;
        GuiGateway* gateway = bus.findOrCreateGateway(kGateway);
        gateway->mergeRadioScanList(radioList(2));
        // Meter 7 is in no earlier list. The merge has to create it beside the two radio meters,
        // which gives three in all.
        gateway->mergeWhitelist(whitelist({7}, true));
        GuiMeter* created = gateway->findMeter(meterAddress(7));
        QVERIFY(created);
        QCOMPARE(gateway->metersCount(), 3);
        // A list of one entry puts it in the lowest slot, 8. The radio slot stays 0, the value for
        // not being on that list.
        QCOMPARE(int(created->whiteListSlot()), 8);
        QCOMPARE(int(created->radioScanListSlot()), 0);
        QVERIFY(created->keyIsSet());
        QVERIFY(created->doWhitelist()->value());
        // The wish is set to true by the merge itself and matches the gateway, so it must not look
        // like an unsaved change.
        QVERIFY(!created->doWhitelist()->dirty());
    }

    void whitelistMergeDiscardsPendingWishes()
    {
        GuiMbus bus;
        GuiGateway* gateway = bus.findOrCreateGateway(kGateway);
        gateway->mergeRadioScanList(radioList(3));
        gateway->mergeWhitelist(whitelist({1}));
        GuiMeter* ticked = gateway->findMeter(meterAddress(0));
        GuiMeter* unticked = gateway->findMeter(meterAddress(1));
        // Both directions are tried: meter 0 is ticked although it is not whitelisted, meter 1 is
        // unticked although it is.
        ticked->doWhitelist()->setValue(true);
        unticked->doWhitelist()->setValue(false);
        QVERIFY(ticked->doWhitelist()->dirty());
        QVERIFY(unticked->doWhitelist()->dirty());

        // The list is the same as before, so nothing changed on the gateway. The merge still sets
        // every wish back to what the list says, for the listed meter and for the one missing from
        // it.
        gateway->mergeWhitelist(whitelist({1}));
        QVERIFY(!ticked->doWhitelist()->value());
        QVERIFY(!ticked->doWhitelist()->dirty());
        QVERIFY(!ticked->isWhiteListed());
        QVERIFY(unticked->doWhitelist()->value());
        QVERIFY(!unticked->doWhitelist()->dirty());
        QVERIFY(unticked->isWhiteListed());
        QCOMPARE(int(gateway->whitelistEntries()), 1);
    }

    void nineteenWhitelistEntries()
    {
        GuiMbus bus;
        GuiGateway* gateway = bus.findOrCreateGateway(kGateway);
        std::list<WhitelistEntry> entries;
        for (int i = 0; i < 19; ++i)
            entries.push_back({meterAddress(i), false});
        gateway->mergeWhitelist(entries);
        // The paging of pagedSlots seen through a real merge: 25 and 8 are the two ends of the
        // full page, 26 is the single entry after it.
        QCOMPARE(int(gateway->findMeter(meterAddress(0))->whiteListSlot()), 25);
        QCOMPARE(int(gateway->findMeter(meterAddress(17))->whiteListSlot()), 8);
        QCOMPARE(int(gateway->findMeter(meterAddress(18))->whiteListSlot()), 26);
    }

    void removeMeterLowersBothCounts()
    {
        GuiMbus bus;
        GuiGateway* gateway = bus.findOrCreateGateway(kGateway);
        gateway->mergeRadioScanList(radioList(3));
        gateway->mergeWhitelist(whitelist({0, 1}));
        QSignalSpy meters(gateway, &GuiGateway::metersChanged);
        // Meter 0 is in both lists, so one removal takes the whitelist from 2 to 1 and the radio
        // list from 3 to 2. The tree row goes as well, and metersChanged is emitted once.
        gateway->remove(gateway->findMeter(meterAddress(0)));
        QCOMPARE(meters.count(), 1);
        QCOMPARE(int(gateway->whitelistEntries()), 1);
        QCOMPARE(int(gateway->radioScanListEntries()), 2);
        QCOMPARE(gateway->metersCount(), 2);
        QVERIFY(!gateway->findMeter(meterAddress(0)));
        QCOMPARE(gateway->treeItem()->rowCount(), 2);
    }

    void addMeterByText()
    {
        LogCapture log;
        GuiMbus bus;
        GuiGateway* gateway = bus.findOrCreateGateway(kGateway);
        QSignalSpy meters(gateway, &GuiGateway::metersChanged);
        // The first text, with blanks, adds the meter. The second is the same address without
        // blanks and is logged as already listed. The third is one digit short and adds nothing,
        // so count and signal both stay at 1.
        gateway->addMeter(QStringLiteral("07 01 04 32 20 00 00 05"));
        gateway->addMeter(QStringLiteral("0701043220000005"));
        gateway->addMeter(QStringLiteral("070104322000005"));
        QCOMPARE(gateway->metersCount(), 1);
        QCOMPARE(meters.count(), 1);
        QVERIFY(gateway->findMeter(meterAddress(5)));
        QCOMPARE(int(gateway->findMeter(meterAddress(5))->radioScanListSlot()), 0);
        QVERIFY(log.text().contains(QStringLiteral("meter already in list:")));
    }

    void refusalsBeforeSending_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("meter");
        QTest::addColumn<QString>("logged");
        // The test whitelists meters 0 and 1, so 40 stands for an unknown meter and 1 for a known,
        // whitelisted one. The key rows use meter 1 so that only the key can be the reason for
        // refusal.
        QTest::newRow("add unknown") << "add" << 40 << "meter not known";
        QTest::newRow("add whitelisted") << "add" << 1 << "meter is already whitelisted";
        QTest::newRow("remove unknown") << "remove" << 40 << "meter not known";
        QTest::newRow("key unknown") << "key" << 40 << "meter not known";
        QTest::newRow("key of 31 characters") << "key31" << 1 << "key needs to be a 32 character hex string";
        // This key has the full 32 characters and fails on its first one alone, so the length
        // check cannot be what refuses it.
        QTest::newRow("key not hexadecimal") << "keyX" << 1 << "key needs to be a 32 character hex string";
    }
    void refusalsBeforeSending()
    {
        QFETCH(QString, operation);
        QFETCH(int, meter);
        QFETCH(QString, logged);
        LogCapture log;
        GuiMbus bus;
        GuiGateway* gateway = bus.findOrCreateGateway(kGateway);
        gateway->mergeWhitelist(whitelist({0, 1}));
        const MbusSecondaryAddress address = meterAddress(meter);
        // One character short on purpose. The "key" row appends F to make a well-formed key, so
        // that its refusal comes from the unknown meter and not from the key.
        const QString key31 = QStringLiteral("00112233445566778899AABBCCDDEEF");
        const int status = awaitStatus([&](GuiGateway::VoidCallback cb) {
            if (operation == "add")
                gateway->addToWhitelist(address, cb);
            else if (operation == "remove")
                gateway->removeFromWhitelist(address, cb);
            else if (operation == "key")
                gateway->setKey(address, key31 + "F", cb);
            else if (operation == "key31")
                gateway->setKey(address, key31, cb);
            else
                gateway->setKey(address, QStringLiteral("X0112233445566778899AABBCCDDEEFF"), cb);
        });
        // A refusal still answers the callback, with status 0; a lost callback would show as -1
        // here. The whitelist count must not move either.
        QCOMPARE(status, 0);
        QVERIFY2(log.text().contains(logged), qPrintable(log.text()));
        QCOMPARE(int(gateway->whitelistEntries()), 2);
    }

    void fullWhitelistShowsTheDialog()
    {
        QStringList dialogs;
        BackendHooks::setDialogSink([&dialogs](const QString& headline, const QString& body) { dialogs << headline << body; });
        GuiMbus bus;
        GuiGateway* gateway = bus.findOrCreateGateway(kGateway);
        // The meter has to exist, or the add would be refused as unknown before the full list
        // mattered.
        gateway->createMeter(meterAddress(0));
        // 63 entries are the maximum. They are numbered from 100, so meter 0 is not among them and
        // the add is not refused as a duplicate.
        gateway->mergeWhitelist(whitelistOf(100, 63));
        QCOMPARE(awaitStatus([&](GuiGateway::VoidCallback cb) { gateway->addToWhitelist(meterAddress(0), cb); }), 0);
        // The sink appends headline and body, so two strings mean that exactly one dialog was
        // shown.
        QCOMPARE(dialogs, QStringList({"whitelistMaximumReachedHeadline", "whitelistMaximumReachedBody"}));
        QCOMPARE(int(gateway->whitelistEntries()), 63);
    }

    void unreadWhitelistIsReadBeforeAChange_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("add") << "add";
        QTest::newRow("remove") << "remove";
        QTest::newRow("key") << "key";
    }
    void unreadWhitelistIsReadBeforeAChange()
    {
        // Slots as a project file stores them, never read from the gateway this session. The
        // change asks for the whitelist first; this engine never answers, so nothing else goes.
        QFETCH(QString, operation);
        LogCapture log;
        GuiMbus bus;
        GuiGateway* gateway = bus.findOrCreateGateway(kGateway);
        // Slot and count are set directly instead of through mergeWhitelist. The gateway then has
        // whitelist data but no confirmation of it, which is the state under test.
        gateway->createMeter(meterAddress(0))->setWhiteListSlot(8);
        gateway->createMeter(meterAddress(1));
        gateway->setWhitelistEntries(1);
        QVERIFY(!gateway->whitelistConfirmed());
        int status = -1;
        const GuiGateway::VoidCallback cb = [&status](MbusResult<void*> r) { status = r.status; };
        if (operation == "add")
            gateway->addToWhitelist(meterAddress(1), cb);
        else if (operation == "remove")
            gateway->removeFromWhitelist(meterAddress(0), cb);
        else
            gateway->setKey(meterAddress(0), QStringLiteral("00112233445566778899AABBCCDDEEFF"), cb);
        // The read waits for an engine that never started, until it is aborted.
        QVERIFY(QTest::qWaitFor([&]() {
            // Aborting on each poll makes it unimportant whether the read is already waiting at
            // the first one.
            bus.abort();
            return status != -1;
        }, 5000));
        QCOMPARE(status, 0);
        QVERIFY2(log.text().contains(QStringLiteral("reading it before")), qPrintable(log.text()));
        QVERIFY2(log.text().contains(QStringLiteral("whitelist could not be read")), qPrintable(log.text()));
        // No slot request in the log proves that the change itself was never sent: it ends with
        // the failed read. The entry count of 1 therefore stays as it was.
        QVERIFY(!log.text().contains(QStringLiteral("request for slot")));
        QCOMPARE(int(gateway->whitelistEntries()), 1);
    }

    void concurrentAddsAnswerOnceEach()
    {
        // Adds from several threads reach the gateway one at a time. This engine was never
        // connected: the first add fails once aborted, its outcome is unsure, and every later
        // add asks for the whitelist first (which fails here too) instead of guessing a slot.
        std::atomic<int> answered{0};
        // Counts answers with status 1 only, while answered counts all of them, so failures and
        // lost callbacks can be told apart.
        std::atomic<int> succeeded{0};
        LogCapture log;
        GuiMbus bus;
        GuiGateway* gateway = bus.findOrCreateGateway(kGateway);
        // The merge gives the gateway a confirmed whitelist, so the first add may pick a slot at
        // once. The 43 entries fill slots 8 to 50: two pages of 18, then 7 more. The next free
        // slot is 51, the one expected in the log.
        gateway->mergeWhitelist(whitelistOf(100, 43));
        // The meters are made here on the GUI thread before any worker starts; the workers only
        // call addToWhitelist.
        for (int i = 0; i < 40; ++i)
            gateway->createMeter(meterAddress(i));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Thread t takes meters t, t + 4, t + 8 and so on. The four threads share out all 40
            // meters, ten each, and none is added twice.
            threads.emplace_back([gateway, t, &answered, &succeeded]() {
                for (int i = t; i < 40; i += 4) {
                    gateway->addToWhitelist(meterAddress(i), [&answered, &succeeded](MbusResult<void*> r) {
                        ++answered;
                        succeeded += r.status == 1;
                    });
                }
            });
        }
        // After the joins every add has been issued, so the wait below only has to see the answers
        // arrive.
        for (std::thread& thread : threads)
            thread.join();
        QVERIFY(QTest::qWaitFor([&]() {
            bus.abort();
            return answered.load() == 40;
        }, 10000));
        // The wait above stops as soon as 40 answers are in. This extra time lets a second answer
        // to the same add show up and break the count.
        QTest::qWait(50);
        QCOMPARE(answered.load(), 40);
        QCOMPARE(succeeded.load(), 0);
        QCOMPARE(log.text().count(QStringLiteral("add whitelist entry request for slot 51")), 1);
        // The shorter text also matches the line above, so a count of 1 means that no other slot
        // was ever requested. The remaining 39 of the 40 adds are refused.
        QCOMPARE(log.text().count(QStringLiteral("request for slot")), 1);
        QCOMPARE(log.text().count(QStringLiteral("adding an entry refused")), 39);
        // The add with the unsure outcome stays counted as if it had taken its slot: 43 + 1 = 44.
        // The 39 refused adds change nothing.
        QCOMPARE(int(gateway->whitelistEntries()), 44);
    }
};

QTEST_MAIN(TestGatewayLists)
#include "tst_gatewaylists.moc"
