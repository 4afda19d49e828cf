// Automatic whitelisting on the bus view-model against simulated gateways: real refreshes and
// whitelist commands go out, and their effect is read back from the simulated gateways.
#include "../project/LogCapture.h"
#include "LineKnobs.h"

#include "app/TaveloApplicationSettings.h"
#include "sim/SimLine.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

using namespace sim;

namespace {
const SimAddress kWeak = simGatewayAddress(31400101);   // hears the shared meter at -80
const SimAddress kBest = simGatewayAddress(31400102);   // at -60
const SimAddress kMiddle = simGatewayAddress(31400103); // at -70
const SimAddress kShared = simAddress(50000001, "ABC", 0x01, 0x07);

// The line asked for in LineKnobs.h (TAVELO_E2E_BAUD, TAVELO_E2E_LATE); 9600 baud by default.
int lineBaud()
{
    return lineknobs::baud(9600);
}

// A run reads every gateway's lists: slower lines take proportionally longer. (At 300 baud the
// suite also needs QTEST_FUNCTION_TIMEOUT raised above its 5 minutes.)
int resultWaitMs()
{
    return 120000 * lineknobs::waitFactor(9600);
}

SimAddress meterAddress(int i)
{
    return simAddress(static_cast<std::uint32_t>(60000000 + i), "DEF", 0x01, 0x04);
}

// Fillers that take whitelist places and are heard by nobody.
void fillWhitelist(SimGateway& gateway, int entries, int first)
{
    for (int i = 0; i < entries; ++i) {
        SimWhitelistEntry entry;
        entry.address = simAddress(static_cast<std::uint32_t>(first + i), "GHJ", 0x01, 0x08);
        gateway.whitelist.push_back(entry);
    }
}

void hear(SimGateway& gateway, SimAddress meter, int rssi)
{
    gateway.radioScanList.push_back({meter, static_cast<std::int8_t>(rssi), false, 0.0});
}

QString idText(SimAddress address)
{
    return QString::fromStdString(simIdText(address));
}
}

class TestAutoWhitelist : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void busWithoutGateways();
    void strongestGatewayWithRoomWins_data();
    void strongestGatewayWithRoomWins();
    void gatewayWithSixtyEntriesTakesThree();
    void fewerGatewaysFirstThenAddressOrder();
    void alreadyWhitelistedMetersAreLeftOut();
    void failedRefreshWhitelistsNothing();
    void secondRunIsRefused();
    void deletingAllMetersAndARunExcludeEachOther();
    void releasedBusLivesUntilTheRunEnds();
    void disconnectingEndsTheRunWithoutResult();
    void resultWaitsForTheKeys_data();
    void resultWaitsForTheKeys();

private:
    void addGateway(const SimGateway& gateway);
    // Starts a run and waits for its result; false when none came.
    bool runToResult(QList<QVariant>* result);
    // Meters the simulated gateway holds on its whitelist, by identification number.
    QStringList whitelistedOn(SimAddress gateway, bool fillersToo = false) const;
    // Identification numbers of the meters whose add command reached a gateway, sorted.
    QStringList adds() const;

    QStringList toasts()
    {
        std::lock_guard<std::mutex> lock(m_toastMutex);
        return m_toasts;
    }

    SimLine m_line;
    std::mutex m_toastMutex;
    QStringList m_toasts;
    TaveloApplicationSettings m_settings;
    std::unique_ptr<GuiMbus> m_bus;
};

void TestAutoWhitelist::initTestCase()
{
    // As the program registers it, so the result's counts travel.
    qRegisterMetaType<uint16_t>("uint16_t");
    const std::string port = m_line.start();
    QVERIFY2(!port.empty(), m_line.lastError().c_str());
    m_settings.setReadTimeout(300);
    m_settings.setWriteTimeout(300);
    BackendHooks::setApplicationSettingsProvider([this] { return &m_settings; });
    BackendHooks::setToastSink([this](const QString& text) {
        std::lock_guard<std::mutex> lock(m_toastMutex);
        m_toasts << text;
    });
}

void TestAutoWhitelist::init()
{
    m_line.clear();
    lineknobs::apply(m_line);
    {
        std::lock_guard<std::mutex> lock(m_toastMutex);
        m_toasts.clear();
    }
    m_bus = std::make_unique<GuiMbus>();
    m_bus->setPort(QString::fromStdString(m_line.devicePath()));
    m_bus->setBaud(lineBaud());
    QCOMPARE(m_bus->connect(), 0);
}

void TestAutoWhitelist::cleanup()
{
    BackendHooks::setKeyLookup(nullptr);
    m_line.setJournalListener(nullptr);
    if (m_bus) {
        m_bus->disconnect();
        // The run's thread reports the result before it lets go of the bus: the bus goes the
        // program's way, once the run has ended.
        const QPointer<GuiMbus> bus(m_bus.release());
        GuiMbus::release(bus);
        QTRY_VERIFY_WITH_TIMEOUT(bus.isNull(), 10000);
    }
}

void TestAutoWhitelist::cleanupTestCase()
{
    m_line.stop();
}

void TestAutoWhitelist::addGateway(const SimGateway& gateway)
{
    m_line.addGateway(gateway);
    m_bus->findOrCreateGateway(gateway.address);
}

bool TestAutoWhitelist::runToResult(QList<QVariant>* result)
{
    QSignalSpy results(m_bus.get(), &GuiMbus::showAutoconfigResult);
    m_line.clearJournal();
    m_bus->autoWhitelistMeters();
    if (!results.wait(resultWaitMs()))
        return false;
    *result = results.takeFirst();
    return true;
}

QStringList TestAutoWhitelist::whitelistedOn(SimAddress gateway, bool fillersToo) const
{
    // The snapshot must outlive the loop: ranging over a member of the returned temporary
    // would read freed memory once the temporary is gone.
    const std::optional<SimGateway> simulated = m_line.gateway(gateway);
    if (!simulated)
        return {QStringLiteral("no such gateway")};
    QStringList ids;
    for (const SimWhitelistEntry& entry : simulated->whitelist) {
        if (fillersToo || ((entry.address >> 32) & 0xFFFF) != ((simAddress(0, "GHJ", 0, 0) >> 32) & 0xFFFF))
            ids << idText(entry.address);
    }
    // Adds reach the gateway from several threads: slot order is not placement order.
    ids.sort();
    return ids;
}

QStringList TestAutoWhitelist::adds() const
{
    QStringList ids;
    for (const SimJournalEvent& event : m_line.journal()) {
        const QString effect = QString::fromStdString(event.effect);
        if (event.kind == SimJournalEvent::Kind::Command && effect.startsWith("whitelist entry added"))
            ids << effect.section(QStringLiteral(": "), 1).left(8);
    }
    ids.sort();
    return ids;
}

void TestAutoWhitelist::busWithoutGateways()
{
    LogCapture capture;
    QList<QVariant> result;
    QVERIFY(runToResult(&result));
    QCOMPARE(result.at(0).toInt(), 0);
    QCOMPARE(result.at(1).toInt(), 0);
    QVERIFY(result.at(2).toMap().isEmpty());
    const QStringList lines = capture.take();
    QVERIFY(lines.contains("waiting for futures"));
    QVERIFY(lines.contains("passed all futures"));
}

void TestAutoWhitelist::strongestGatewayWithRoomWins_data()
{
    QTest::addColumn<bool>("bestFull");
    QTest::addColumn<bool>("middleFull");
    QTest::addColumn<bool>("weakFull");
    QTest::addColumn<quint64>("chosen"); // 0: nowhere
    QTest::newRow("none full") << false << false << false << quint64(kBest);
    QTest::newRow("-60 full") << true << false << false << quint64(kMiddle);
    QTest::newRow("-60 and -70 full") << true << true << false << quint64(kWeak);
    QTest::newRow("all full") << true << true << true << quint64(0);
}

void TestAutoWhitelist::strongestGatewayWithRoomWins()
{
    QFETCH(bool, bestFull);
    QFETCH(bool, middleFull);
    QFETCH(bool, weakFull);
    QFETCH(quint64, chosen);

    int filler = 70000000;
    for (auto [address, rssi, full] : {std::make_tuple(kWeak, -80, weakFull), std::make_tuple(kBest, -60, bestFull),
                                       std::make_tuple(kMiddle, -70, middleFull)}) {
        SimGateway gateway;
        gateway.address = address;
        hear(gateway, kShared, rssi);
        if (full)
            fillWhitelist(gateway, 63, filler += 100);
        addGateway(gateway);
    }

    LogCapture capture;
    QList<QVariant> result;
    QVERIFY(runToResult(&result));
    const int fillers = 63 * (int(bestFull) + int(middleFull) + int(weakFull));
    QCOMPARE(result.at(0).toInt(), 1 + fillers);
    QCOMPARE(result.at(1).toInt(), chosen ? 1 : 0);
    const QVariantMap perGateway = result.at(2).toMap();
    for (SimAddress gateway : {kWeak, kBest, kMiddle}) {
        const bool isChosen = gateway == chosen;
        QCOMPARE(whitelistedOn(gateway), isChosen ? QStringList{idText(kShared)} : QStringList());
        QCOMPARE(perGateway.value(idText(gateway)).toInt(), isChosen ? 1 : 0);
    }
    QCOMPARE(perGateway.size(), chosen ? 1 : 0);
    QCOMPARE(adds(), chosen ? QStringList{idText(kShared)} : QStringList());
    if (!chosen) {
        QVERIFY(capture.text().contains("Cannot add meter 50000001 with RSSI  -80 to gateways 31400101 whitelist. "
                                        "Maximum Meter count reached!"));
    } else {
        QVERIFY(capture.text().contains(QStringLiteral("Gateway %1 has 1 Meters.").arg(idText(chosen))));
    }
    // What the run sent is what the gateways' view shows now.
    for (GuiGateway* gateway : m_bus->gateways()) {
        for (GuiMeter* meter : gateway->meters()) {
            if (meter->secondaryAddress() == kShared)
                QCOMPARE(meter->isWhiteListed(), gateway->secondaryAddress() == chosen);
        }
    }
}

void TestAutoWhitelist::gatewayWithSixtyEntriesTakesThree()
{
    SimGateway gateway;
    gateway.address = kBest;
    fillWhitelist(gateway, 60, 70000000);
    for (int i = 0; i < 5; ++i)
        hear(gateway, meterAddress(i), -50 - i);
    addGateway(gateway);

    LogCapture capture;
    QList<QVariant> result;
    QVERIFY(runToResult(&result));
    QCOMPARE(result.at(0).toInt(), 65);
    QCOMPARE(result.at(1).toInt(), 3);
    QCOMPARE(result.at(2).toMap().value(idText(kBest)).toInt(), 3);
    // Ascending addresses: the first three meters get the three free places.
    QCOMPARE(whitelistedOn(kBest), (QStringList{idText(meterAddress(0)), idText(meterAddress(1)), idText(meterAddress(2))}));
    QCOMPARE(whitelistedOn(kBest, true).size(), 63);
    QCOMPARE(adds(), whitelistedOn(kBest));
    QCOMPARE(capture.text().count("Cannot add meter"), 2);
}

void TestAutoWhitelist::fewerGatewaysFirstThenAddressOrder()
{
    // Meters 3 and 4 are heard by both gateways, 0 to 2 by one each; addresses interleave.
    SimGateway first;
    first.address = kWeak;
    SimGateway second;
    second.address = kBest;
    hear(first, meterAddress(4), -70);
    hear(second, meterAddress(4), -60);
    hear(first, meterAddress(2), -70);
    hear(second, meterAddress(3), -75);
    hear(first, meterAddress(3), -65);
    hear(second, meterAddress(0), -80);
    hear(first, meterAddress(1), -90);
    addGateway(first);
    addGateway(second);

    LogCapture capture;
    QList<QVariant> result;
    QVERIFY(runToResult(&result));
    QCOMPARE(result.at(1).toInt(), 5);
    // The run decides in this order (the adds themselves travel on threads of their own).
    QStringList decided;
    for (const QString& line : capture.take()) {
        if (line.startsWith("Adding meter "))
            decided << line.section(QLatin1Char(' '), 2, 2);
    }
    QCOMPARE(decided, (QStringList{idText(meterAddress(0)), idText(meterAddress(1)), idText(meterAddress(2)),
                                   idText(meterAddress(3)), idText(meterAddress(4))}));
    QCOMPARE(adds(), decided);
    QCOMPARE(whitelistedOn(kWeak), (QStringList{idText(meterAddress(1)), idText(meterAddress(2)), idText(meterAddress(3))}));
    QCOMPARE(whitelistedOn(kBest), (QStringList{idText(meterAddress(0)), idText(meterAddress(4))}));
}

void TestAutoWhitelist::alreadyWhitelistedMetersAreLeftOut()
{
    SimGateway weak;
    weak.address = kWeak;
    hear(weak, kShared, -90);
    SimWhitelistEntry entry;
    entry.address = kShared;
    weak.whitelist.push_back(entry);
    SimGateway best;
    best.address = kBest;
    hear(best, kShared, -50);
    addGateway(weak);
    addGateway(best);

    LogCapture capture;
    QList<QVariant> result;
    QVERIFY(runToResult(&result));
    QCOMPARE(result.at(0).toInt(), 1);
    QCOMPARE(result.at(1).toInt(), 0);
    QVERIFY(result.at(2).toMap().isEmpty());
    QVERIFY(whitelistedOn(kBest).isEmpty());
    QVERIFY(adds().isEmpty());
    QVERIFY(capture.text().contains("Meter: 50000001 is already whitelisted."));
}

void TestAutoWhitelist::failedRefreshWhitelistsNothing()
{
    SimGateway good;
    good.address = kBest;
    hear(good, kShared, -60);
    SimGateway silent;
    silent.address = kWeak;
    hear(silent, meterAddress(0), -60);
    addGateway(good);
    addGateway(silent);
    SimFailure failure;
    failure.kind = SimFailureKind::NoAnswer;
    m_line.setDeviceFailure(kWeak, failure);

    QSignalSpy results(m_bus.get(), &GuiMbus::showAutoconfigResult);
    LogCapture capture;
    m_line.clearJournal();
    m_bus->autoWhitelistMeters();
    QTRY_VERIFY_WITH_TIMEOUT(!m_bus->autoWhitelistRunning(), resultWaitMs());
    QCOMPARE(toasts(), QStringList{QStringLiteral("autoConfigErrorGateways")});
    QVERIFY(capture.text().contains("error retrieving all gateway data, aborting auto config"));
    QCOMPARE(results.count(), 0);
    QVERIFY(adds().isEmpty());
    QVERIFY(whitelistedOn(kBest).isEmpty());
}

void TestAutoWhitelist::secondRunIsRefused()
{
    SimGateway gateway;
    gateway.address = kBest;
    hear(gateway, kShared, -60);
    addGateway(gateway);

    QSignalSpy results(m_bus.get(), &GuiMbus::showAutoconfigResult);
    LogCapture capture;
    m_bus->autoWhitelistMeters();
    m_bus->autoWhitelistMeters();
    QVERIFY(capture.text().contains("automatic whitelisting is already running"));
    QVERIFY(results.wait(resultWaitMs()));
    QTRY_VERIFY(!m_bus->autoWhitelistRunning());
    QCOMPARE(results.count(), 1);
    QCOMPARE(whitelistedOn(kBest), QStringList{idText(kShared)});
}

void TestAutoWhitelist::deletingAllMetersAndARunExcludeEachOther()
{
    SimGateway gateway;
    gateway.address = kBest;
    for (int i = 0; i < 3; ++i)
        hear(gateway, meterAddress(i), -60);
    fillWhitelist(gateway, 2, 70000000);
    addGateway(gateway);
    GuiGateway* viewed = m_bus->gateways().first();
    bool refreshed = false;
    viewed->refreshWithCallback([&](bool ok) { refreshed = ok; });
    QTRY_VERIFY_WITH_TIMEOUT(refreshed, resultWaitMs());
    QCOMPARE(viewed->metersCount(), 5);
    QSignalSpy notices(m_bus.get(), &GuiMbus::notice);
    QSignalSpy results(m_bus.get(), &GuiMbus::showAutoconfigResult);

    // Both asked for in one go on the GUI thread, as one callback could: the delete runs to
    // its end, the run is refused and says why.
    GuiMbusEntity::postToGuiThread([&]() {
        viewed->deleteAllMeters();
        m_bus->autoWhitelistMeters();
    });
    QTRY_COMPARE_WITH_TIMEOUT(viewed->metersCount(), 0, resultWaitMs());
    QVERIFY(!viewed->deletingAllMeters());
    QVERIFY(!m_bus->autoWhitelistRunning());
    QCOMPARE(results.count(), 0);
    QVERIFY(whitelistedOn(kBest, true).isEmpty());
    QCOMPARE(notices.value(0).value(0).toStringList(), QStringList{QStringLiteral("noticeAutoConfigWaitsForDelete")});
    QTRY_COMPARE(notices.value(1).value(0).toStringList(), QStringList{QStringLiteral("noticeAllMetersDeleted")});

    // The other way round: a running run refuses the delete and keeps the meters.
    m_line.updateGateway(kBest, [](SimGateway& g) { hear(g, meterAddress(0), -60); });
    refreshed = false;
    viewed->refreshWithCallback([&](bool ok) { refreshed = ok; });
    QTRY_VERIFY_WITH_TIMEOUT(refreshed, resultWaitMs());
    notices.clear();
    m_bus->autoWhitelistMeters();
    QVERIFY(m_bus->autoWhitelistRunning());
    viewed->deleteAllMeters();
    QCOMPARE(notices.value(0).value(0).toStringList(), QStringList{QStringLiteral("noticeWaitsForAutoConfig")});
    QVERIFY(results.wait(resultWaitMs()));
    QCOMPARE(viewed->metersCount(), 1);
    QCOMPARE(whitelistedOn(kBest), QStringList{idText(meterAddress(0))});
}

void TestAutoWhitelist::releasedBusLivesUntilTheRunEnds()
{
    SimGateway gateway;
    gateway.address = kBest;
    hear(gateway, kShared, -60);
    addGateway(gateway);

    GuiMbus* bus = m_bus.release();
    QSignalSpy results(bus, &GuiMbus::showAutoconfigResult);
    QSignalSpy destroyed(bus, &QObject::destroyed);
    bus->autoWhitelistMeters();
    // The project goes away while the run works on its bus.
    GuiMbus::release(bus);
    QCOMPARE(destroyed.count(), 0);
    QVERIFY(destroyed.wait(resultWaitMs()));
    QCOMPARE(results.count(), 1);
    QCOMPARE(whitelistedOn(kBest), QStringList{idText(kShared)});
}

void TestAutoWhitelist::disconnectingEndsTheRunWithoutResult()
{
    SimGateway gateway;
    gateway.address = kBest;
    for (int i = 0; i < 5; ++i)
        hear(gateway, meterAddress(i), -60);
    addGateway(gateway);

    QSignalSpy results(m_bus.get(), &GuiMbus::showAutoconfigResult);
    m_line.clearJournal();
    m_bus->autoWhitelistMeters();
    // The plug is pulled once the first meter is on its whitelist; four are still to come.
    // Waiting with the event loop running: the run needs the GUI thread.
    QTRY_VERIFY_WITH_TIMEOUT(!adds().isEmpty(), resultWaitMs());
    m_bus->disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(!m_bus->autoWhitelistRunning(), resultWaitMs());
    QCOMPARE(results.count(), 0);
    QCOMPARE(toasts(), QStringList{QStringLiteral("autoConfigErrorGateways")});
    QVERIFY(adds().size() < 5);
}

void TestAutoWhitelist::resultWaitsForTheKeys_data()
{
    QTest::addColumn<int>("meters");
    QTest::addColumn<bool>("keyFails");
    QTest::newRow("every key written") << 3 << false;
    QTest::newRow("the key write fails") << 1 << true;
}

void TestAutoWhitelist::resultWaitsForTheKeys()
{
    QFETCH(int, meters);
    QFETCH(bool, keyFails);
    // Every meter has a key in the key store; the run writes it after the meter's add.
    const std::string keyText = "00112233445566778899AABBCCDDEEFF";
    BackendHooks::setKeyLookup([keyText](MbusSecondaryAddress) { return MbusResult<std::string>{1, keyText}; });
    SimGateway gateway;
    gateway.address = kBest;
    for (int i = 0; i < meters; ++i)
        hear(gateway, meterAddress(i), -60 - i);
    addGateway(gateway);
    if (keyFails) {
        // The gateway dies right after it has taken the meter onto its whitelist.
        m_line.setJournalListener([this](const SimJournalEvent& e) {
            if (e.kind == SimJournalEvent::Kind::Command && e.effect.rfind("whitelist entry added", 0) == 0) {
                SimFailure dead;
                dead.kind = SimFailureKind::Dead;
                m_line.setDeviceFailure(kBest, dead);
            }
        });
    }

    // What the gateway holds at the moment the result is shown.
    std::atomic<int> keyed{-1};
    QObject::connect(
        m_bus.get(), &GuiMbus::showAutoconfigResult, m_bus.get(),
        [this, &keyed]() {
            int count = 0;
            const std::optional<SimGateway> held = m_line.gateway(kBest); // outlives the loop
            for (const SimWhitelistEntry& entry : held->whitelist)
                count += entry.hasKey;
            keyed = count;
        },
        Qt::DirectConnection);
    QSignalSpy results(m_bus.get(), &GuiMbus::showAutoconfigResult);
    m_bus->autoWhitelistMeters();
    QTRY_VERIFY_WITH_TIMEOUT(!m_bus->autoWhitelistRunning(), resultWaitMs());
    if (keyFails) {
        QCOMPARE(results.count(), 0);
        QCOMPARE(toasts(), QStringList{QStringLiteral("autoConfigErrorGateways")});
        QCOMPARE(whitelistedOn(kBest).size(), 1);
        QVERIFY(!m_line.gateway(kBest)->whitelist.front().hasKey);
    } else {
        QCOMPARE(results.count(), 1);
        QCOMPARE(results.first().at(1).toInt(), meters);
        QCOMPARE(keyed.load(), meters);
        QVERIFY(toasts().isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestAutoWhitelist)
#include "tst_autowhitelist_e2e.moc"
