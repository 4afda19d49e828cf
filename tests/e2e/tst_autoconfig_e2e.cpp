// A plan of automatic whitelisting made and applied against simulated gateways: planning
// writes nothing, applying writes the ticked rows one meter after the other, and each row's
// outcome is what the gateways hold afterwards.
#include "LineKnobs.h"

#include "app/TaveloApplicationSettings.h"
#include "sim/SimLine.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <map>
#include <memory>
#include <optional>
#include <set>

using namespace sim;

namespace {
// These addresses differ from those of the built-in building's gateways (31400101 to 31400103),
// which only the default plan test uses.
const SimAddress kFirst = simGatewayAddress(31400201);
const SimAddress kSecond = simGatewayAddress(31400202);

// The limit for one plan or apply run: 120 s on a line of 9600 baud or faster. At 300 baud
// waitFactor() gives 9600 / 300 = 32, so 3840 s, and late answers make that four times longer
// again.
int waitMs()
{
    return 120000 * lineknobs::waitFactor(9600);
}

// A higher i gives a higher identification number of the same length, so lists written in order of
// i are already sorted as text. The expected lists below rely on this.
SimAddress meterAddress(int i)
{
    return simAddress(static_cast<std::uint32_t>(60100000 + i), "DEF", 0x01, 0x04);
}

// Plan rows, progress signals and whyArgs name devices by this text, so the tests compare texts
// and not addresses.
QString idText(SimAddress address)
{
    return QString::fromStdString(simIdText(address));
}

// Puts the meter on the scan list only: the gateway hears it but does not forward it until it is
// whitelisted too. The rssi must fit a signed byte, -128 to 127.
void hear(SimGateway& gateway, SimAddress meter, int rssi)
{
    gateway.radioScanList.push_back({meter, static_cast<std::int8_t>(rssi), false, 0.0});
}

// The entry carries no key. Being listed does not make the meter heard; a test that needs both
// also calls hear().
void listOn(SimGateway& gateway, SimAddress meter)
{
    SimWhitelistEntry entry;
    entry.address = meter;
    gateway.whitelist.push_back(entry);
}

// Tells a write by the words of the journal's effect text, so these must match the simulator's
// wording: a reworded effect would pass for a read. "deleted" matches anywhere in the text and so
// covers removed whitelist entries.
bool writes(const SimJournalEvent& event)
{
    const std::string& effect = event.effect;
    return event.kind == SimJournalEvent::Kind::Command
           && (effect.find("whitelist entry") != std::string::npos || effect.find("key stored") != std::string::npos
               || effect.find("deleted") != std::string::npos);
}

// The meters each row names, by outcome ("done", "failed", "skipped").
std::map<QString, QStringList> byOutcome(const QVariantMap& outcome)
{
    std::map<QString, QStringList> meters;
    const QVariantList rows = outcome.value("rows").toList();
    const QVariantList results = outcome.value("results").toList();
    // Result i belongs to row i. An outcome that no row had gets no entry in the map, so at()
    // throws for it; ask count() first where an outcome may be missing.
    for (int i = 0; i < rows.size() && i < results.size(); ++i)
        meters[results.at(i).toMap().value("outcome").toString()] << rows.at(i).toMap().value("meter").toString();
    return meters;
}
}

// One simulated line serves all tests, while each test gets a bus view-model of its own. A test
// puts gateways on both with addGateway(), calls plan() and then apply() on the same bus, which
// holds the plan in between. It then checks the reported outcome against whitelistedOn(), which
// asks the simulator and not the bus, so a wrong report can't confirm itself.
class TestAutoConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void defaultPlanOnTheBuiltInBuilding();
    void rebalanceNeverListsAMeterTwice();
    void deadGatewayFailsItsRowsOnly();
    void untickedAndAbortedRowsAreSkipped();
    void keysGoWithTheirEntries_data();
    void keysGoWithTheirEntries();

private:
    void addGateway(const SimGateway& gateway);
    QVariantMap plan(const QVariantMap& options = {});
    QVariantMap apply(const QVariantList& ticked = {});
    QStringList whitelistedOn(SimAddress gateway) const;

    SimLine m_line;
    TaveloApplicationSettings m_settings;
    // Declared after the line and the settings, so a bus still held at the end is destroyed before
    // them.
    std::unique_ptr<GuiMbus> m_bus;
};

void TestAutoConfig::initTestCase()
{
    const std::string port = m_line.start();
    QVERIFY2(!port.empty(), m_line.lastError().c_str());
    // Short timeouts keep the tests with dead gateways quick, since each unanswered read waits
    // this long. They are set before init() creates the first bus.
    m_settings.setReadTimeout(300);
    m_settings.setWriteTimeout(300);
    BackendHooks::setApplicationSettingsProvider([this] { return &m_settings; });
}

void TestAutoConfig::init()
{
    m_line.clear();
    // After clear(), so that the pacing and late answers asked for are set on the emptied line.
    lineknobs::apply(m_line);
    m_bus = std::make_unique<GuiMbus>();
    m_bus->setPort(QString::fromStdString(m_line.devicePath()));
    // The same knob sets the simulator's speed in lineknobs::apply(), so both ends of the line
    // agree.
    m_bus->setBaud(lineknobs::baud(9600));
    QCOMPARE(m_bus->connect(), 0);
}

void TestAutoConfig::cleanup()
{
    // Failures, journal listener and key lookup outlive a test function, even one that a failed
    // check ended early. Left in place, they would act on the next test's gateways.
    m_line.clearFailures();
    m_line.setJournalListener(nullptr);
    BackendHooks::setKeyLookup(nullptr);
    if (m_bus) {
        m_bus->disconnect();
        // The bus may be deleted only once its run has let go of it, so ownership passes from the
        // unique_ptr to GuiMbus::release(). The QPointer turns null when the bus is gone; waiting
        // for that keeps the old bus from overlapping with the next test's.
        const QPointer<GuiMbus> bus(m_bus.release());
        GuiMbus::release(bus);
        QTRY_VERIFY_WITH_TIMEOUT(bus.isNull(), 10000);
    }
}

void TestAutoConfig::cleanupTestCase()
{
    m_line.stop();
}

void TestAutoConfig::addGateway(const SimGateway& gateway)
{
    m_line.addGateway(gateway);
    // The bus learns the address alone. What the gateway hears and lists has to come over the line
    // when the plan is made.
    m_bus->findOrCreateGateway(gateway.address);
}

QVariantMap TestAutoConfig::plan(const QVariantMap& options)
{
    // The spy has to exist before the call, or a signal sent early would be missed. On a timeout
    // the result is an empty map, which callers notice by isEmpty() or by missing rows.
    QSignalSpy planned(m_bus.get(), &GuiMbus::autoConfigPlanned);
    m_bus->planAutoConfig(options);
    if (!planned.wait(waitMs()))
        return {};
    // The result can arrive while the run still counts as running, and a following apply() needs
    // it ended. The wait keeps the event loop going and is not itself a check.
    QTest::qWaitFor([this] { return !m_bus->autoWhitelistRunning(); }, 5000);
    return planned.takeFirst().at(0).toMap();
}

// Entry i of ticked belongs to row i of the plan; with the empty default the tests expect no row
// to be left out as unticked.
QVariantMap TestAutoConfig::apply(const QVariantList& ticked)
{
    QSignalSpy applied(m_bus.get(), &GuiMbus::autoConfigApplied);
    m_bus->applyAutoConfigPlan(ticked);
    if (!applied.wait(waitMs()))
        return {};
    QTest::qWaitFor([this] { return !m_bus->autoWhitelistRunning(); }, 5000);
    return applied.takeFirst().at(0).toMap();
}

QStringList TestAutoConfig::whitelistedOn(SimAddress gateway) const
{
    // The named copy keeps the whitelist alive during the loop; looping over a member of the
    // returned temporary would read freed memory. An unknown gateway gives the same empty list as
    // one with an empty whitelist.
    const std::optional<SimGateway> simulated = m_line.gateway(gateway);
    QStringList ids;
    if (simulated) {
        for (const SimWhitelistEntry& entry : simulated->whitelist)
            ids << idText(entry.address);
    }
    ids.sort();
    return ids;
}

void TestAutoConfig::defaultPlanOnTheBuiltInBuilding()
{
    std::string error;
    QVERIFY2(m_line.loadDefaultScenario(&error), error.c_str());
    // Applied again once the scenario is loaded, so that the environment's settings hold for the
    // line it leaves.
    lineknobs::apply(m_line);
    for (const SimGateway& gateway : m_line.gateways())
        m_bus->findOrCreateGateway(gateway.address);
    // Taken before planning, as applying changes the whitelists that the last check builds on.
    std::map<SimAddress, QStringList> before;
    for (const SimGateway& gateway : m_line.gateways())
        before[gateway.address] = whitelistedOn(gateway.address);

    m_line.clearJournal();
    const QVariantMap planned = plan();
    QVERIFY(!planned.isEmpty());
    // Planning reads the gateways and writes nothing.
    for (const SimJournalEvent& event : m_line.journal())
        QVERIFY2(!writes(event), event.toString().c_str());
    QCOMPARE(m_line.gateways().size(), size_t(3));

    QStringList placed; // meter>gateway
    for (const QVariant& row : planned.value("rows").toList()) {
        const QVariantMap map = row.toMap();
        if (map.value("action") == "add")
            placed << map.value("meter").toString() + '>' + map.value("gateway").toString();
    }
    // Each text starts with the meter's number, so sorting gives the order of the list below,
    // whatever order the rows came in.
    placed.sort();
    // What the run placed on this building before it was planned (autoWhitelistMeters as of
    // 0b8fa58, recorded from the simulator's journal).
    const QString before0b8fa58 =
        "51030018>31400102 52010023>31400103 52020026>31400103 52030029>31400102 53010034>31400103 "
        "53020037>31400103 53030040>31400103 53040043>31400103 60030008>31400102 60040010>31400102 "
        "61020016>31400102 61030019>31400102 61040021>31400102 62010024>31400103 62020027>31400103 "
        "62030030>31400103 62040032>31400102 63010035>31400103 63020038>31400103 63030041>31400103 "
        "63040044>31400103 70030009>31400101 70040011>31400101 71010014>31400101 71020017>31400101 "
        "71030020>31400101 71040022>31400101 72010025>31400101 72020028>31400101 72030031>31400101 "
        "72040033>31400101";
    QCOMPARE(placed, before0b8fa58.split(' '));
    // 45 meters, 41 of them heard; the 10 others heard are listed already.
    QCOMPARE(planned.value("totalMeters").toInt(), 41);
    QCOMPARE(planned.value("rows").toList().size(), 41);
    int listed = 0;
    for (const QVariant& row : planned.value("rows").toList())
        listed += row.toMap().value("reason") == "alreadyWhitelisted";
    // 31 meters are placed, so the other 41 - 31 = 10 rows must all be listed ones; a row left out
    // for another reason would break the sum.
    QCOMPARE(listed, 41 - placed.size());

    const QVariantMap outcome = apply();
    const auto outcomes = byOutcome(outcome);
    // A run without failures has no "failed" entry. Comparing lists instead of counts makes a
    // failure name its first differing meter.
    QCOMPARE(outcomes.count("failed") ? outcomes.at("failed") : QStringList(), QStringList());
    QCOMPARE(outcomes.at("done").size(), placed.size());
    // Each gateway holds what it held and the meters planned for it.
    for (const SimGateway& gateway : m_line.gateways()) {
        QStringList expected = before[gateway.address];
        for (const QString& entry : placed) {
            if (entry.section('>', 1) == idText(gateway.address))
                expected << entry.section('>', 0, 0);
        }
        expected.sort();
        QCOMPARE(whitelistedOn(gateway.address), expected);
    }
}

void TestAutoConfig::rebalanceNeverListsAMeterTwice()
{
    // Meters 0 to 3 are listed on the first gateway at -85; the second hears them 25, 15, 9
    // and 10 dB better. Meter 4 is new.
    SimGateway first;
    first.address = kFirst;
    SimGateway second;
    second.address = kSecond;
    const int better[] = {25, 15, 9, 10};
    for (int i = 0; i < 4; ++i) {
        hear(first, meterAddress(i), -85);
        listOn(first, meterAddress(i));
        // Gives -60, -70, -76 and -75 against the first gateway's -85.
        hear(second, meterAddress(i), -85 + better[i]);
    }
    hear(second, meterAddress(4), -70);
    addGateway(first);
    addGateway(second);

    // The limit itself counts: meter 3, exactly 10 dB better, moves, while meter 2 with 9 dB
    // stays.
    const QVariantMap planned = plan({{"rebalanceDb", 10}});
    QStringList moves;
    for (const QVariant& row : planned.value("rows").toList()) {
        if (row.toMap().value("action") == "move")
            moves << row.toMap().value("meter").toString();
    }
    QCOMPARE(moves, (QStringList{idText(meterAddress(0)), idText(meterAddress(1)), idText(meterAddress(3))}));

    m_line.clearJournal();
    const QVariantMap outcome = apply();
    // Three moves and the new meter 4; meter 2 is not among the done rows.
    QCOMPARE(byOutcome(outcome).at("done").size(), 4);
    QCOMPARE(whitelistedOn(kFirst), QStringList{idText(meterAddress(2))});
    QCOMPARE(whitelistedOn(kSecond), (QStringList{idText(meterAddress(0)), idText(meterAddress(1)),
                                                  idText(meterAddress(3)), idText(meterAddress(4))}));

    // Replaying the journal: after no command is a meter on both whitelists.
    std::map<SimAddress, std::set<std::string>> lists{{kFirst, {}}, {kSecond, {}}};
    // The replay starts from what the first gateway held, written as in the journal so that a
    // deletion finds its entry.
    for (int i = 0; i < 4; ++i)
        lists[kFirst].insert(simMaskText(meterAddress(i)));
    int changes = 0;
    for (const SimJournalEvent& event : m_line.journal()) {
        if (event.kind != SimJournalEvent::Kind::Command || !lists.count(event.device))
            continue;
        const std::string& effect = event.effect;
        // The meter is the 16 characters after the colon and blank; it is used only if the effect
        // turns out to be an added or deleted entry.
        const std::string meter = effect.substr(effect.find(": ") + 2, 16);
        if (effect.rfind("whitelist entry added", 0) == 0)
            lists[event.device].insert(meter);
        else if (effect.rfind("whitelist entry deleted", 0) == 0)
            lists[event.device].erase(meter);
        else
            continue;
        ++changes;
        // Checked after each single change, so a move has to delete on the first gateway before it
        // adds on the second. The other order would end with the same whitelists and still fail
        // here.
        for (const std::string& onFirst : lists[kFirst])
            QVERIFY2(!lists[kSecond].count(onFirst), ("on both gateways: " + onFirst).c_str());
    }
    // A move is two changes, one deletion and one addition; the new meter is one. This also proves
    // that the replay recognised the effects at all.
    QCOMPARE(changes, 3 * 2 + 1);
}

void TestAutoConfig::deadGatewayFailsItsRowsOnly()
{
    // Each gateway hears three meters of its own, their addresses interleaved, so the rows of
    // the two gateways take turns.
    SimGateway first;
    first.address = kFirst;
    SimGateway second;
    second.address = kSecond;
    // The first gateway hears meters 0, 2 and 4, the second 1, 3 and 5.
    for (int i = 0; i < 6; ++i)
        hear(i % 2 ? second : first, meterAddress(i), -60);
    addGateway(first);
    addGateway(second);
    QVERIFY(!plan().isEmpty());

    // The first gateway dies once its first meter is done, while the second works on its own.
    QObject context;
    // The local context ends the connection when the test function returns, also after a failed
    // check. Rows run one after the other, so progress on meter 1 means that meter 0 is done: only
    // 2 and 4 are left to fail.
    QObject::connect(m_bus.get(), &GuiMbus::autoConfigProgress, &context,
                     [this](int, int, int, const QString& meter) {
                         if (meter == idText(meterAddress(1)))
                             m_line.setDeviceFailure(kFirst, SimFailure{SimFailureKind::Dead});
                     });
    const QVariantMap outcome = apply();
    const auto outcomes = byOutcome(outcome);
    QCOMPARE(outcomes.at("done"), (QStringList{idText(meterAddress(0)), idText(meterAddress(1)), idText(meterAddress(3)),
                                               idText(meterAddress(5))}));
    QCOMPARE(outcomes.at("failed"), (QStringList{idText(meterAddress(2)), idText(meterAddress(4))}));
    for (const QVariant& result : outcome.value("results").toList()) {
        const QVariantMap map = result.toMap();
        // The first argument of the reason names the gateway that failed; value(0) gives an empty
        // text if there is none, so the comparison fails cleanly.
        if (map.value("outcome") == "failed")
            QCOMPARE(map.value("whyArgs").toStringList().value(0), idText(kFirst));
    }
    QCOMPARE(whitelistedOn(kSecond), (QStringList{idText(meterAddress(1)), idText(meterAddress(3)), idText(meterAddress(5))}));
}

void TestAutoConfig::untickedAndAbortedRowsAreSkipped()
{
    SimGateway gateway;
    gateway.address = kFirst;
    for (int i = 0; i < 5; ++i)
        hear(gateway, meterAddress(i), -60 - i);
    addGateway(gateway);
    QCOMPARE(plan().value("rows").toList().size(), 5);

    // Row 1 unticked; the user stops once the third meter is at work.
    QObject context;
    // Aborting from within the progress signal hits the run while row 2 is at work, which a timed
    // abort could not ensure.
    QObject::connect(m_bus.get(), &GuiMbus::autoConfigProgress, &context, [this](int, int, int, const QString& meter) {
        if (meter == idText(meterAddress(2)))
            m_bus->abortAutoConfig();
    });
    m_line.clearJournal();
    const QVariantMap outcome = apply({true, false, true, true, true});
    QVERIFY(outcome.value("aborted").toBool());
    const QVariantList results = outcome.value("results").toList();
    // Skipped rows have results too, so indexes still match the plan: 0 done, 1 unticked, 2 done,
    // 3 and 4 aborted.
    QCOMPARE(results.at(1).toMap().value("why").toString(), QStringLiteral("unticked"));
    QCOMPARE(results.at(3).toMap().value("why").toString(), QStringLiteral("aborted"));
    QCOMPARE(results.at(4).toMap().value("why").toString(), QStringLiteral("aborted"));
    // The meter at work when the user stopped is finished.
    QCOMPARE(byOutcome(outcome).at("done"), (QStringList{idText(meterAddress(0)), idText(meterAddress(2))}));
    QCOMPARE(whitelistedOn(kFirst), (QStringList{idText(meterAddress(0)), idText(meterAddress(2))}));
}

void TestAutoConfig::keysGoWithTheirEntries_data()
{
    QTest::addColumn<bool>("keyFails");
    QTest::newRow("written") << false;
    QTest::newRow("the gateway dies before the key") << true;
}

void TestAutoConfig::keysGoWithTheirEntries()
{
    QFETCH(bool, keyFails);
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    // Returns the same key for whichever meter is asked about, holding its own copy of the text.
    BackendHooks::setKeyLookup([key](MbusSecondaryAddress) { return MbusResult<std::string>{1, key}; });
    SimGateway gateway;
    gateway.address = kFirst;
    hear(gateway, meterAddress(0), -60);
    hear(gateway, meterAddress(1), -61);
    // The last entry is meter 1, so only that one is marked encrypted. Meter 0 is not, yet its
    // entry is expected to get a key as well.
    gateway.radioScanList.back().encrypted = true;
    addGateway(gateway);
    const QVariantList rows = plan().value("rows").toList();
    QCOMPARE(rows.size(), 2);
    // Known from the store, not proven: no telegram of the meter was read.
    QCOMPARE(rows.at(1).toMap().value("key").toString(), QStringLiteral("known"));
    if (keyFails) {
        // The journal reports the added entry before the key is sent, so the gateway dies exactly
        // between the two. Row 0 then fails for its key, and row 1 because its gateway is already
        // dead.
        m_line.setJournalListener([this](const SimJournalEvent& e) {
            if (e.kind == SimJournalEvent::Kind::Command && e.effect.rfind("whitelist entry added", 0) == 0)
                m_line.setDeviceFailure(kFirst, SimFailure{SimFailureKind::Dead});
        });
    }
    const QVariantMap outcome = apply();
    const QVariantList results = outcome.value("results").toList();
    if (keyFails) {
        QCOMPARE(results.at(0).toMap().value("outcome").toString(), QStringLiteral("failed"));
        QCOMPARE(results.at(0).toMap().value("why").toString(), QStringLiteral("keyFailed"));
        QCOMPARE(results.at(1).toMap().value("outcome").toString(), QStringLiteral("failed"));
        return;
    }
    QCOMPARE(byOutcome(outcome).at("done").size(), 2);
    const std::optional<SimGateway> held = m_line.gateway(kFirst);
    QCOMPARE(held->whitelist.size(), size_t(2));
    for (const SimWhitelistEntry& entry : held->whitelist)
        QVERIFY(entry.hasKey);
}

// Creates the application object whose event loop the signal waits above run on.
QTEST_MAIN(TestAutoConfig)
#include "tst_autoconfig_e2e.moc"
