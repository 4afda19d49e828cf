// The automatic whitelisting plan on small buildings written as text: which meter goes where,
// in which order, and why the others stay as they are.
#include "viewmodel/AutoConfigPlan.h"

#include <QtTest>

namespace {
// "A:62" is gateway A with 62 whitelist entries.
AutoConfigSnapshot building(const QStringList& gateways, const QStringList& meters)
{
    AutoConfigSnapshot snapshot;
    for (const QString& gateway : gateways) {
        const QStringList parts = gateway.split(':');
        // The size is read before the insertion, so addresses count up from 1: A gets 1, B gets 2.
        snapshot.gateways.push_back({MbusSecondaryAddress(snapshot.gateways.size() + 1), parts.at(0), parts.at(1).toInt()});
    }
    // "3 A-60 B-70* enc key": meter 3 heard by A at -60 and by B at -70, whitelisted on B,
    // encrypted, the store has its key ("proven": proven on its telegram).
    for (const QString& text : meters) {
        const QStringList parts = text.split(' ');
        // A meter without "key" or "proven" keeps the default key state, which the plan reports as
        // missing when the meter is encrypted.
        AutoConfigSnapshot::Meter meter;
        meter.id = parts.at(0);
        meter.address = parts.at(0).toULongLong();
        for (const QString& part : parts.mid(1)) {
            if (part == "enc") {
                meter.encrypted = true;
            } else if (part == "key") {
                meter.key = AutoConfigSnapshot::Key::Known;
            } else if (part == "proven") {
                meter.key = AutoConfigSnapshot::Key::Proven;
            } else {
                // The letter is turned into an index into the gateway list, A to 0 and B to 1, so
                // a test row has to list its gateways in letter order without gaps. Any word not
                // recognised above ends up here.
                const int gateway = part.at(0).unicode() - 'A';
                // For "B-70*" the minus belongs to the number: mid(1) gives "-70*", without the
                // star it reads as -70, and the star itself sets the whitelisted flag.
                meter.hearings.push_back({gateway, part.mid(1).remove('*').toInt(), part.endsWith('*')});
            }
        }
        snapshot.meters.push_back(meter);
    }
    // The plan gets its meters by ascending numeric address, however the test row lists them.
    std::sort(snapshot.meters.begin(), snapshot.meters.end(),
              [](const auto& a, const auto& b) { return a.address < b.address; });
    return snapshot;
}

// "3 add B", "3 move A>B", "3 noFreeSlot A", "3 alreadyWhitelisted B"; " key:missing" and the
// like for encrypted meters.
QStringList describe(const AutoConfigPlan& plan)
{
    QStringList rows;
    for (const AutoConfigRow& row : plan.rows) {
        QString text = row.meterId + ' ';
        // A move names both gateways. For a meter that stays, the gateway it is already
        // whitelisted on is held in from, while the other reasons refer to the one in gateway.
        if (row.action == AutoConfigRow::Action::Move)
            text += "move " + plan.gatewayId(row.from) + '>' + plan.gatewayId(row.gateway);
        else if (row.action == AutoConfigRow::Action::Add)
            text += "add " + plan.gatewayId(row.gateway);
        else
            text += reasonName(row.reason) + ' '
                    + plan.gatewayId(row.reason == AutoConfigRow::Reason::AlreadyWhitelisted ? row.from : row.gateway);
        // Meters that are not encrypted get no suffix, which keeps their expected texts short.
        if (row.key != AutoConfigRow::KeyNote::NotEncrypted)
            text += " key:" + keyNoteName(row.key);
        rows << text.trimmed();
    }
    return rows;
}
}

class TestAutoConfigPlan : public QObject
{
    Q_OBJECT

private slots:
    void plans_data();
    void plans();
    void rowShowsBothGateways();
    void optionsTravelAsVariant();
};

// Expected rows are compared in order: those that write an entry come first, followed by the
// meters that stay as they are.
void TestAutoConfigPlan::plans_data()
{
    QTest::addColumn<QStringList>("gateways");
    QTest::addColumn<QStringList>("meters");
    QTest::addColumn<QVariantMap>("options");
    QTest::addColumn<QStringList>("expected");

    const QStringList three{"A:0", "B:0", "C:0"};
    const QVariantMap none;
    // The default options: the choices of the run as it always was.
    QTest::newRow("strongest of three") << three << QStringList{"1 A-80 B-60 C-70"} << none << QStringList{"1 add B"};
    // 63 entries make a gateway full, so B drops out despite the best signal and C at -70 beats A
    // at -80.
    QTest::newRow("strongest full") << QStringList{"A:0", "B:63", "C:0"} << QStringList{"1 A-80 B-60 C-70"} << none
                                    << QStringList{"1 add C"};
    // With no free gateway the choice ends at A, the weakest at -80, and the row then reports A as
    // full.
    QTest::newRow("all full: the weakest taken unseen")
        << QStringList{"A:63", "B:63", "C:63"} << QStringList{"1 A-80 B-60 C-70"} << none << QStringList{"1 noFreeSlot A"};
    // 60 entries leave 63 - 60 = 3 places. They go to addresses 1, 2 and 3; meter 5 gets none
    // although it has the strongest signal, because address decides here, not RSSI.
    QTest::newRow("sixty entries take three")
        << QStringList{"A:60"} << QStringList{"5 A-50", "1 A-54", "2 A-53", "3 A-52", "4 A-51"} << none
        << QStringList{"1 add A", "2 add A", "3 add A", "4 noFreeSlot A", "5 noFreeSlot A"};
    QTest::newRow("tie: the later gateway") << QStringList{"A:0", "B:0"} << QStringList{"1 A-70 B-70"} << none
                                            << QStringList{"1 add B"};
    // Meter 2 (one gateway) takes A's last place first; meter 1 still chooses A by the entries
    // A had before the run, and finds it full.
    QTest::newRow("fewer gateways first") << QStringList{"A:62", "B:0"} << QStringList{"1 A-50 B-90", "2 A-80"} << none
                                          << QStringList{"2 add A", "1 noFreeSlot A"};
    // Meters 0, 1 and 2 are heard by one gateway and come first; 3 and 4 are heard by two and
    // follow. Inside each group the address decides, and each meter takes its stronger gateway.
    QTest::newRow("addresses ascend within a bucket")
        << QStringList{"A:0", "B:0"} << QStringList{"4 A-70 B-60", "3 A-65 B-75", "2 A-70", "0 B-80", "1 A-90"} << none
        << QStringList{"0 add B", "1 add A", "2 add A", "3 add A", "4 add B"};
    // B hears meter 1 better by 21 dB, yet without a rebalance threshold an existing entry is not
    // touched.
    QTest::newRow("already whitelisted stays, also where heard worse")
        << QStringList{"A:1", "B:0"} << QStringList{"1 A-85* B-64", "2 B-70"} << none
        << QStringList{"2 add B", "1 alreadyWhitelisted A"};
    QTest::newRow("encrypted without key is placed by default")
        << QStringList{"A:0"} << QStringList{"1 A-60 enc", "2 A-61 enc key", "3 A-62 enc proven"} << none
        << QStringList{"1 add A key:missing", "2 add A key:known", "3 add A key:proven"};

    // Options.
    const QVariantMap skip{{"skipEncryptedWithoutKey", true}};
    // Only the meter whose key is missing is held back; a key that is known but not proven is
    // enough.
    QTest::newRow("skip encrypted without key")
        << QStringList{"A:0"} << QStringList{"1 A-60 enc", "2 A-61 enc key", "3 A-62"} << skip
        << QStringList{"2 add A key:known", "3 add A", "1 noKey A key:missing"};
    const QVariantMap minRssi{{"useMinRssi", true}, {"minRssi", -80}};
    // The limit is inclusive: meter 3 at exactly -80 is added. Meter 2 misses it with both
    // gateways, and its row names the better one, B at -81.
    QTest::newRow("minimum RSSI") << QStringList{"A:0", "B:0"} << QStringList{"1 A-85 B-75", "2 A-90 B-81", "3 A-80"}
                                  << minRssi << QStringList{"1 add B", "3 add A", "2 belowMinRssi B"};
    const QVariantMap rebalance{{"rebalanceDb", 10}};
    // The gain must reach 10 dB. Meter 1 gains 21 and moves, meter 3 gains exactly 10 and moves,
    // meter 2 gains 9 and stays. Meter 4 would gain 30 but is encrypted without a key, so it stays
    // even though the skip option is not set.
    QTest::newRow("rebalance by the threshold")
        << QStringList{"A:4", "B:0"} << QStringList{"1 A-85* B-64", "2 A-70* B-61", "3 A-70* B-60", "4 A-90* B-60 enc"}
        << rebalance << QStringList{"1 move A>B", "3 move A>B", "2 alreadyWhitelisted A", "4 alreadyWhitelisted A key:missing"};
    // New meter 5 takes the last place on B, 62 + 1 = 63. After that B and C are both full, so
    // meters 1 and 2 stay on A despite gains well above 10 dB.
    QTest::newRow("rebalance only onto a free place, after new meters")
        << QStringList{"A:2", "B:62", "C:63"} << QStringList{"1 A-85* B-60 C-50", "2 A-80* C-40", "5 B-70"} << rebalance
        << QStringList{"5 add B", "1 alreadyWhitelisted A", "2 alreadyWhitelisted A"};
    // B would be 25 dB better, but the meter already has an entry on each gateway, so nothing is
    // moved.
    QTest::newRow("rebalance leaves meters on two gateways") << QStringList{"A:1", "B:1"} << QStringList{"1 A-85* B-60*"}
                                                             << rebalance << QStringList{"1 alreadyWhitelisted A"};
    // A already holds the permitted two entries, so its stronger signal does not count. Meter 3,
    // heard by one gateway only, takes the first place on B, meter 1 the second, and meter 2 finds
    // B full.
    QTest::newRow("max entries") << QStringList{"A:2", "B:0"} << QStringList{"1 A-60 B-80", "2 A-60 B-80", "3 B-85"}
                                 << QVariantMap{{"maxEntries", 2}} << QStringList{"3 add B", "1 add B", "2 noFreeSlot B"};
}

void TestAutoConfigPlan::plans()
{
    QFETCH(QStringList, gateways);
    QFETCH(QStringList, meters);
    QFETCH(QVariantMap, options);
    QFETCH(QStringList, expected);
    // The options come as a map, so a test row names only the settings it changes; an empty map
    // gives the defaults.
    const AutoConfigPlan plan = makeAutoConfigPlan(building(gateways, meters), AutoConfigOptions::fromVariant(options));
    QCOMPARE(describe(plan), expected);
    // Meters that stay as they are count towards the total too.
    QCOMPARE(plan.totalMeters, meters.size());
}

void TestAutoConfigPlan::rowShowsBothGateways()
{
    // The case that started it: heard at -64 by B, whitelisted on A at -85.
    const AutoConfigPlan plan = makeAutoConfigPlan(building({"A:1", "B:0", "C:0"}, {"7 A-85* B-64 C-70", "8 A-60 C-66 B-90"}),
                                                   AutoConfigOptions());
    const QVariantList rows = plan.toVariant().value("rows").toList();
    QCOMPARE(rows.size(), 2);
    // Meter 8 comes before meter 7 because its row writes an entry. Its best alternative is C at
    // -66, ahead of B at -90.
    const QVariantMap added = rows.at(0).toMap();
    QCOMPARE(added.value("meter").toString(), QStringLiteral("8"));
    QCOMPARE(added.value("gateway").toString(), QStringLiteral("A"));
    QCOMPARE(added.value("rssi").toInt(), -60);
    QCOMPARE(added.value("bestOther").toString(), QStringLiteral("C"));
    QCOMPARE(added.value("bestOtherRssi").toInt(), -66);
    QVERIFY(added.value("writes").toBool());
    const QVariantMap kept = rows.at(1).toMap();
    QCOMPARE(kept.value("reason").toString(), QStringLiteral("alreadyWhitelisted"));
    QCOMPARE(kept.value("from").toString(), QStringLiteral("A"));
    QCOMPARE(kept.value("fromRssi").toInt(), -85);
    QCOMPARE(kept.value("bestOther").toString(), QStringLiteral("B"));
    QCOMPARE(kept.value("bestOtherRssi").toInt(), -64);
    QVERIFY(!kept.value("writes").toBool());
    // Nothing is written for this meter, so there is no target signal; its present one is in
    // fromRssi.
    QVERIFY(kept.value("rssi").isNull());

    // With rebalancing the same meter moves, one row naming both gateways.
    AutoConfigOptions options;
    // The gain from -85 to -64 is 21 dB, just above this threshold.
    options.rebalanceDb = 20;
    const QVariantMap moved = makeAutoConfigPlan(building({"A:1", "B:0", "C:0"}, {"7 A-85* B-64 C-70"}), options)
                                  .toVariant().value("rows").toList().at(0).toMap();
    QCOMPARE(moved.value("action").toString(), QStringLiteral("move"));
    QCOMPARE(moved.value("from").toString(), QStringLiteral("A"));
    QCOMPARE(moved.value("gateway").toString(), QStringLiteral("B"));
    QCOMPARE(moved.value("rssi").toInt(), -64);
}

void TestAutoConfigPlan::optionsTravelAsVariant()
{
    AutoConfigOptions options;
    options.maxEntries = 40;
    options.rebalanceDb = 6;
    options.skipEncryptedWithoutKey = true;
    options.useMinRssi = true;
    options.minRssi = -95;
    // A key spelled differently in the two directions would be lost on the way and show up here as
    // a default value.
    const AutoConfigOptions back = AutoConfigOptions::fromVariant(options.toVariant());
    QCOMPARE(back.maxEntries, 40);
    QCOMPARE(back.rebalanceDb, 6);
    QVERIFY(back.skipEncryptedWithoutKey);
    QVERIFY(back.useMinRssi);
    QCOMPARE(back.minRssi, -95);
    // Out of range from QML or the command line: clamped, never a plan that overfills.
    QCOMPARE(AutoConfigOptions::fromVariant({{"maxEntries", 99}, {"rebalanceDb", -3}}).maxEntries, 63);
    // An entry limit below 1 is raised to 1, and a negative threshold becomes 0.
    QCOMPARE(AutoConfigOptions::fromVariant({{"maxEntries", 0}}).maxEntries, 1);
    QCOMPARE(AutoConfigOptions::fromVariant({{"rebalanceDb", -3}}).rebalanceDb, 0);
}

QTEST_GUILESS_MAIN(TestAutoConfigPlan)
#include "tst_autoconfigplan.moc"
