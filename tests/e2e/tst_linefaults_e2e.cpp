// Faults on the line under the view-models, through the real pty: the converter unplugged in the
// middle of a scan, a list read and a whitelist write; no answer, garbled replies, dropped
// acknowledgements, late answers, continuous noise and a gateway dying in the middle of a list.
// Whatever happens: no crash or hang, every callback once, no wrong result reported as
// success, one error dialog per incident, reconnecting works, and the user's names, keys and
// unapplied wishes are still there.
#include "../project/LogCapture.h"
#include "E2eAwait.h"
#include "QuickSettings.h"
#include "SimGateways.h"
#include "app/TaveloApplicationSettings.h"
#include "sim/SimLine.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace sim;

namespace {
const int kWait = 30000 * lineknobs::waitFactor(9600);
const int kScanWait = 120000;
const SimAddress kGatewayA = simGatewayAddress(31400201);
const SimAddress kGatewayB = simGatewayAddress(31400202);
const QString kKeyText = QStringLiteral("00112233445566778899AABBCCDDEEFF");
const int kHeardByA = 45; // three pages of the radio scan list

SimAddress meterOfA(int i)
{
    return simAddress(static_cast<std::uint32_t>(50020000 + i), "ABC", 0x01, 0x07);
}

SimAddress meterOfB(int i)
{
    return simAddress(static_cast<std::uint32_t>(50030000 + i), "DEF", 0x01, 0x04);
}

using Calls = e2e::Calls<bool>;
}

class TestLineFaultsE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void faultsOnTheLine_data();
    void faultsOnTheLine();

private:
    bool startLine();
    bool refreshed(GuiGateway* gateway);
    // Starts the operation; calls counts the calls of its callback.
    void startOperation(const QString& operation, Calls* calls);
    void injectFault(const QString& fault);
    void checkViewMatchesGateway(GuiGateway* gateway, SimAddress address);

    QTemporaryDir dir;
    QString port;
    SimLine line;
    e2e::QuickSettings settings;
    std::unique_ptr<GuiMbus> bus;
    GuiGateway* a = nullptr;
    GuiGateway* b = nullptr;
};

void TestLineFaultsE2E::initTestCase()
{
    QVERIFY(dir.isValid());
    // A fixed name, as a user's port keeps its name when the converter is plugged in again.
    port = dir.filePath(QStringLiteral("converter"));
}

void TestLineFaultsE2E::cleanupTestCase()
{
    line.stop();
}

bool TestLineFaultsE2E::startLine()
{
    if (line.isRunning())
        return true;
    return !line.start(port.toStdString()).empty();
}

bool TestLineFaultsE2E::refreshed(GuiGateway* gateway)
{
    Calls calls;
    gateway->refreshWithCallback(calls.callback());
    return calls.cameOnce(kWait, 0) && calls.last;
}

void TestLineFaultsE2E::init()
{
    line.clear();
    line.clearFailures();
    lineknobs::apply(line);
    line.setJournalListener(nullptr);
    line.addGateway(e2e::gatewayHearing(kGatewayA, meterOfA, kHeardByA, 2));
    line.addGateway(e2e::gatewayHearing(kGatewayB, meterOfB, 3, 1));
    QVERIFY2(startLine(), line.lastError().c_str());
    bus = std::make_unique<GuiMbus>();
    bus->setPort(port);
    bus->setBaud(lineknobs::baud(9600));
    QCOMPARE(bus->connect(), 0);
    a = bus->findOrCreateGateway(kGatewayA);
    b = bus->findOrCreateGateway(kGatewayB);
    QVERIFY(refreshed(a));
    QVERIFY(refreshed(b));
    QCOMPARE(a->metersCount(), kHeardByA);

    // What the user has typed and ticked but not applied.
    GuiMeter* named = a->findMeter(meterOfA(10));
    named->setName(QStringLiteral("Kitchen"));
    named->key()->setValue(kKeyText);
    named->doWhitelist()->setValue(true);
    a->findMeter(meterOfA(0))->doWhitelist()->setValue(false);
    b->setName(QStringLiteral("Roof"));
    b->transmissionMode()->setValue(3);
    b->findMeter(meterOfB(2))->key()->setValue(kKeyText.toLower());
    line.clearJournal();
}

void TestLineFaultsE2E::cleanup()
{
    line.setJournalListener(nullptr);
    if (bus)
        bus->disconnect();
    bus.reset();
    QCoreApplication::processEvents();
    a = b = nullptr;
}

void TestLineFaultsE2E::faultsOnTheLine_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("mayWork"); // the exchange can get through this fault
    QTest::newRow("unplugged during a scan") << "unplug" << "scan" << false;
    QTest::newRow("unplugged during a list read") << "unplug" << "radio list" << false;
    QTest::newRow("unplugged during a whitelist write") << "unplug" << "whitelist" << false;
    QTest::newRow("no answer to a refresh") << "noanswer" << "refresh" << false;
    QTest::newRow("no answer to a whitelist write") << "noanswer" << "whitelist" << false;
    QTest::newRow("garbled replies to a refresh") << "garbled" << "refresh" << false;
    QTest::newRow("garbled replies to a whitelist write") << "garbled" << "whitelist" << false;
    QTest::newRow("acknowledgement of a whitelist write dropped") << "dropack" << "whitelist" << false;
    // A late answer may still be taken, as long as it is the answer to what was asked.
    QTest::newRow("late answers to a refresh") << "late" << "refresh" << true;
    QTest::newRow("late acknowledgement of a whitelist write") << "late" << "whitelist" << true;
    QTest::newRow("continuous noise during a refresh") << "noise" << "refresh" << true;
    QTest::newRow("continuous noise during a whitelist write") << "noise" << "whitelist" << true;
    QTest::newRow("gateway dies in the middle of a list") << "dying" << "radio list" << false;
}

void TestLineFaultsE2E::startOperation(const QString& operation, Calls* calls)
{
    if (operation == QLatin1String("scan")) {
        bus->rescan();
    } else if (operation == QLatin1String("refresh")) {
        a->refreshWithCallback(calls->callback());
    } else if (operation == QLatin1String("radio list")) {
        auto done = calls->callback();
        a->refreshMeterList([done](MbusResult<std::list<RadioScanListEntry>> r) { done(r.status == 1); });
    } else {
        GuiMeter* meter = a->findMeter(meterOfA(5));
        meter->doWhitelist()->setValue(true);
        meter->apply(calls->callback());
    }
}

void TestLineFaultsE2E::injectFault(const QString& fault)
{
    SimFailure failure;
    if (fault == QLatin1String("noanswer"))
        failure.kind = SimFailureKind::NoAnswer;
    else if (fault == QLatin1String("garbled"))
        failure.kind = SimFailureKind::Garbled;
    else if (fault == QLatin1String("dropack"))
        failure.kind = SimFailureKind::DropAck;
    else if (fault == QLatin1String("late"))
        failure.kind = SimFailureKind::Late;
    else if (fault == QLatin1String("noise"))
        failure.kind = SimFailureKind::Noise;
    if (failure.kind == SimFailureKind::Noise)
        line.setLineFailure(failure);
    else if (failure.kind != SimFailureKind::None)
        line.setDeviceFailure(kGatewayA, failure);

    if (fault == QLatin1String("dying")) {
        // Dead right after it has sent the first page of a list.
        auto armed = std::make_shared<std::atomic<bool>>(true);
        line.setJournalListener([this, armed](const SimJournalEvent& e) {
            if (e.kind == SimJournalEvent::Kind::SlaveReply && e.device == kGatewayA && e.bytes.size() > 1
                && armed->exchange(false)) {
                SimFailure dead;
                dead.kind = SimFailureKind::Dead;
                line.setDeviceFailure(kGatewayA, dead);
            }
        });
    }
}

void TestLineFaultsE2E::checkViewMatchesGateway(GuiGateway* gateway, SimAddress address)
{
    const SimGateway held = *line.gateway(address);
    QCOMPARE(int(gateway->whitelistEntries()), int(held.whitelist.size()));
    QCOMPARE(int(gateway->radioScanListEntries()), int(held.radioScanList.size()));
    for (GuiMeter* meter : gateway->meters()) {
        int expected = 0;
        for (size_t i = 0; i < held.whitelist.size(); ++i) {
            if (held.whitelist[i].address == meter->secondaryAddress())
                expected = int(i) + 8;
        }
        QCOMPARE(int(meter->whiteListSlot()), expected);
    }
}

void TestLineFaultsE2E::faultsOnTheLine()
{
    QFETCH(QString, fault);
    QFETCH(QString, operation);
    QFETCH(bool, mayWork);
    QSignalSpy linkErrors(bus.get(), &GuiMbus::showMbusError);
    QSignalSpy messageErrors(bus.get(), &GuiMbus::showMbusMessageError);
    QList<int> slotsBefore;
    for (GuiMeter* meter : a->meters())
        slotsBefore << meter->radioScanListSlot() << meter->whiteListSlot();
    LogCapture captured;

    Calls calls;
    injectFault(fault);
    startOperation(operation, &calls);
    if (fault == QLatin1String("unplug")) {
        // Pull the plug once the operation is under way on the line.
        const bool underWay = line.waitForJournal(
            [&](const std::vector<SimJournalEvent>& journal) {
                int frames = 0;
                for (const SimJournalEvent& e : journal) {
                    if (operation == QLatin1String("scan") && e.kind == SimJournalEvent::Kind::MasterFrame)
                        ++frames;
                    if (operation == QLatin1String("radio list") && e.kind == SimJournalEvent::Kind::SlaveReply
                        && e.bytes.size() > 1)
                        return true;
                    if (operation == QLatin1String("whitelist") && e.kind == SimJournalEvent::Kind::Command
                        && e.device == kGatewayA)
                        return true;
                }
                return frames >= 6;
            },
            kWait);
        QVERIFY(underWay);
        line.stop();
    }

    if (operation == QLatin1String("scan")) {
        // The scan ends once, and says whether it worked.
        QVERIFY(QTest::qWaitFor(
            [&]() { return captured.text().contains(QLatin1String("scan failed")) || captured.text().contains(QLatin1String("scan success")); },
            kScanWait));
        QTest::qWait(1000);
        const QStringList lines = captured.take();
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^scan (failed|success)$"))).size(), 1);
        QVERIFY(lines.contains(QStringLiteral("scan failed")));
    } else {
        QVERIFY2(calls.cameOnce(kWait), "the callback did not come exactly once");
        if (!mayWork)
            QVERIFY2(!calls.last, "a result reported as success through the fault");
    }
    const bool worked = operation != QLatin1String("scan") && calls.last;
    QTRY_VERIFY_WITH_TIMEOUT(bus->idle(), kWait);

    // One dialog for the incident, however many requests failed in it.
    QVERIFY(linkErrors.count() <= 1);
    QVERIFY(messageErrors.count() <= 1);
    if (!worked)
        QCOMPARE(linkErrors.count() + messageErrors.count() >= 1, true);

    // Nothing reported as done that the gateway does not hold.
    GuiMeter* applied = a->findMeter(meterOfA(5));
    if (operation == QLatin1String("whitelist")) {
        if (worked) {
            QCOMPARE(int(applied->whiteListSlot()), 10);
            QCOMPARE(line.gateway(kGatewayA)->whitelist.size(), size_t(3));
        } else {
            QCOMPARE(int(applied->whiteListSlot()), 0);
            QVERIFY(applied->doWhitelist()->value()); // the wish stays, still to be applied
            QVERIFY(applied->doWhitelist()->dirty());
        }
    } else if (!worked) {
        QList<int> slotsAfter;
        for (GuiMeter* meter : a->meters())
            slotsAfter << meter->radioScanListSlot() << meter->whiteListSlot();
        QCOMPARE(slotsAfter, slotsBefore); // a failed read merges nothing
    } else {
        line.clearFailures();
        checkViewMatchesGateway(a, kGatewayA);
    }

    // The user's names, keys and (if nothing was read) unapplied wishes are untouched.
    auto checkUserWork = [&](bool wishes) {
        GuiMeter* named = a->findMeter(meterOfA(10));
        QVERIFY(named);
        QCOMPARE(named->name(), QStringLiteral("Kitchen"));
        QCOMPARE(named->key()->value(), kKeyText);
        QCOMPARE(b->name(), QStringLiteral("Roof"));
        QCOMPARE(b->findMeter(meterOfB(2))->key()->value(), kKeyText.toLower());
        if (!wishes)
            return;
        QVERIFY(named->doWhitelist()->value() && named->doWhitelist()->dirty());
        QVERIFY(!a->findMeter(meterOfA(0))->doWhitelist()->value());
        QCOMPARE(b->transmissionMode()->value(), 3);
        QVERIFY(b->transmissionMode()->dirty());
    };
    checkUserWork(!worked);

    // The user closes the dialog and the window reconnects; the line works again.
    line.setJournalListener(nullptr);
    line.clearFailures();
    QVERIFY2(startLine(), line.lastError().c_str());
    bus->setMbuserror(false);
    bus->setMbusMessageError(false);
    QCOMPARE(bus->connect(), 0);
    QVERIFY(refreshed(a));
    checkViewMatchesGateway(a, kGatewayA);
    QCOMPARE(a->metersCount(), kHeardByA);
    checkUserWork(false);
    QCOMPARE(linkErrors.count() + messageErrors.count() <= 2, true);
}

QTEST_MAIN(TestLineFaultsE2E)
#include "tst_linefaults_e2e.moc"
