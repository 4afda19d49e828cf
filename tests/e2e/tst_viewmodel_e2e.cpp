// The view-models against the simulated line through the real pty: gateway search, refresh,
// whitelisting with key and primary address, removal with slot compaction, the 63-entry limit,
// bulk whitelisting, list deletes, gateway settings, meter tests and what the user is told of
// them, deleting everything on a failing gateway, and link errors.
#include "QuickSettings.h"
#include "SimGateways.h"
#include "../project/LogCapture.h"
#include "app/TaveloApplicationSettings.h"
#include "sim/SimLine.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/FilterData.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/GuiProgress.h"

#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace sim;

// Lets the data tables carry the enum in a QVariant, for addColumn() and QFETCH. It has to stand
// outside any namespace and before the first use.
Q_DECLARE_METATYPE(sim::SimFailureKind)

namespace {
// The limit in milliseconds for one wait on an operation with a known device. The waits end as
// soon as their condition holds, so a generous limit costs time only when a test fails.
const int kWait = 20000;
// A secondary search waits out the read timeout for every empty branch of the mask.
const int kScanWait = 120000;
// The two ids differ in the last digit only, so a search has to go down to the last level to
// separate them.
const SimAddress kGatewayA = simGatewayAddress(31400101);
const SimAddress kGatewayB = simGatewayAddress(31400102);
const std::array<std::uint8_t, 16> kKey{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// The same sixteen bytes as kKey in the form a user types. Tests enter the text and compare the
// simulated gateway's bytes with kKey, which covers the conversion too.
const QString kKeyText = QStringLiteral("00112233445566778899aabbccddeeff");

// Consecutive ids make the search filter predictable: 5001000 matches meters 0 to 9, and 500100
// matches 10 and 11 as well.
SimAddress meterAddress(int i)
{
    return simAddress(static_cast<std::uint32_t>(50010000 + i), "ABC", 0x01, 0x07);
}

// A gateway that has heard `heard` of these meters and forwards the first `listed` of them.
SimGateway gatewayWith(SimAddress address, int heard, int listed)
{
    // The whitelist starts in meter order, so meter i stands at position i and has slot i + 8
    // until a removal moves entries.
    return e2e::gatewayHearing(address, meterAddress, heard, listed);
}

// Gives the addresses in the gateway's own order, so that a position in the result plus 8 is the
// slot number. The gateway must be on the line: the optional is used without a test.
std::vector<SimAddress> simWhitelist(const SimLine& line, SimAddress gateway)
{
    std::vector<SimAddress> addresses;
    // Kept in a named variable because the loop below refers into its whitelist.
    const std::optional<SimGateway> g = line.gateway(gateway);
    for (const SimWhitelistEntry& e : g->whitelist)
        addresses.push_back(e.address);
    return addresses;
}
}

// Each test gets a new bus from init() and a line holding gateway A alone, with six meters heard
// and none whitelisted. A test that needs another setup adds a gateway with the same address,
// which takes the old one's place. The line and the dialog sink last for the whole class.
class TestViewModelE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void rescanFindsGatewaysOnceAndRefreshesThem();
    void knownGatewaysAreReadFirst();
    void twoDevicesAtOneAddressAreShown();
    void applyWhitelistsWithKeyAndPrimaryAddress();
    void refreshShowsGatewayPrimaryAddressUnlessEdited();
    void removalCompactsSlots();
    void whitelistChangesInFlightTogether_data();
    void whitelistChangesInFlightTogether();
    void failedChangeIsFollowedByAReadBeforeTheNextChange_data();
    void failedChangeIsFollowedByAReadBeforeTheNextChange();
    void loadedSlotsAreReadBeforeAChange();
    void loadedProjectTestsMetersAfterTheWhitelistRead();
    void failedWhitelistReadRefusesTheChange();
    void meterChangeWithNothingToDoAnswersOnce();
    void removingAWhitelistedMeterKeepsTheCount();
    void whitelistLimit();
    void bulkWhitelistingOfFilteredMeters();
    void deleteAllMeters_data();
    void deleteAllMeters();
    void deleteWhitelist_data();
    void deleteWhitelist();
    void radioScanListDeletes();
    void gatewayApplyFollowsFirmware_data();
    void gatewayApplyFollowsFirmware();
    void removalMarksAddressAndKeyForSendingAgain();
    void meterInformationLandsOnTheMeter();
    void failedPrimaryAddressStaysDirty();
    void meterTestSaysHowTheMeterAnswered_data();
    void meterTestSaysHowTheMeterAnswered();
    void gatewayTestCountsTheAnswers();
    void keyWriteIsConfirmedToTheUser();
    void linkErrorsLatchUntilClosedAndReconnect();
    void linkErrorLastsUntilAnExchangeSucceeds();

private:
    GuiGateway* refreshedGateway(SimAddress address);
    int commandsTo(SimAddress device) const;
    int awaitStatus(const std::function<void(GuiGateway::VoidCallback)>& start);
    // Saves the bus as a project, puts `changed` on the line in place of its gateway and opens the
    // project on a new, connected bus: that gateway as stored, its whitelist not read.
    GuiGateway* reopenedAfter(const SimGateway& changed);
    // What the gateway's commands did on the line, in order ("selected" left out).
    QStringList commandEffects(SimAddress device) const;
    // The bus's next message for the user, as "key key ... | arg arg ...".
    QString nextNotice(QSignalSpy& notices) const;
    SimLine line;
    e2e::QuickSettings settings;
    std::unique_ptr<GuiMbus> bus;
    // Headlines of the dialogs asked for since init(), oldest first; the texts are not kept.
    QStringList dialogs;
};

// The simulated line is started once and emptied between tests. The dialog sink refers to this
// object, so cleanupTestCase() has to take it back.
void TestViewModelE2E::initTestCase()
{
    QVERIFY2(!line.start().empty(), line.lastError().c_str());
    // The shortest timeouts the engine accepts keep failure cases quick.
    BackendHooks::setDialogSink([this](const QString& headline, const QString&) { dialogs << headline; });
}

void TestViewModelE2E::cleanupTestCase()
{
    BackendHooks::setDialogSink(nullptr);
    line.stop();
}

// The journal is cleared after the gateway is added and before the bus connects, so it holds only
// what the test itself causes. connect() returns 0 when the port is open.
void TestViewModelE2E::init()
{
    line.clear();
    line.clearFailures();
    line.addGateway(gatewayWith(kGatewayA, 6, 0));
    line.clearJournal();
    dialogs.clear();
    bus = std::make_unique<GuiMbus>();
    bus->setPort(QString::fromStdString(line.devicePath()));
    bus->setBaud(9600);
    QCOMPARE(bus->connect(), 0);
}

// The listener goes first because a test's listener may still be set when a check has failed and
// left the test early. The bus is then closed before it is destroyed.
void TestViewModelE2E::cleanup()
{
    line.setJournalListener(nullptr);
    if (bus)
        bus->disconnect();
    bus.reset();
    // Completions of the deleted bus find nothing to touch.
    QCoreApplication::processEvents();
}

// Gives the view-model of a gateway after a complete refresh, or null when the refresh failed or
// took longer than kWait; callers check for null. For an address the bus already knows, the same
// object comes back, so earlier pointers to it stay good.
GuiGateway* TestViewModelE2E::refreshedGateway(SimAddress address)
{
    GuiGateway* gateway = bus->findOrCreateGateway(address);
    bool done = false;
    bool ok = false;
    gateway->refreshWithCallback([&](bool result) {
        done = true;
        ok = result;
    });
    // qWaitFor() runs the event loop while it waits, so results delivered through events can
    // arrive.
    if (!QTest::qWaitFor([&]() { return done; }, kWait) || !ok)
        return nullptr;
    return gateway;
}

// Counts what changed something on the device. Every effect text containing "selected" is left
// out, so the readouts, such as "whitelist readout selected", and "deselected" do not count
// either. Use commandEffects() to see the readouts.
int TestViewModelE2E::commandsTo(SimAddress device) const
{
    int count = 0;
    for (const SimJournalEvent& e : line.journal()) {
        if (e.kind == SimJournalEvent::Kind::Command && e.device == device && e.effect.find("selected") == std::string::npos)
            ++count;
    }
    return count;
}

// Runs one operation and returns the status it answered with: 1 for success, 0 for failure. -1
// means that no answer came in time and -2 that the callback was called more than once, so
// comparing with 0 or 1 checks for a single answer as well.
int TestViewModelE2E::awaitStatus(const std::function<void(GuiGateway::VoidCallback)>& start)
{
    int calls = 0;
    int status = -1;
    start([&](MbusResult<void*> r) {
        ++calls;
        status = r.status;
    });
    if (!QTest::qWaitFor([&]() { return calls > 0; }, kWait))
        return -1;
    // Goes on running events for a moment, so that a wrong second answer would be counted before
    // the result is given.
    QTest::qWait(50);
    return calls == 1 ? status : -2;
}

GuiGateway* TestViewModelE2E::reopenedAfter(const SimGateway& changed)
{
    // The order is the point: the bus is stored as it knows the gateway now, and only then does
    // the gateway on the line change. The reopened bus therefore starts with slots that may be out
    // of date.
    QJsonObject project;
    bus->serialize(project);
    line.addGateway(changed);
    // Closed before the new bus opens the same pty. The old bus is then destroyed, so a test has
    // to go on with the returned gateway and not with pointers it took before.
    bus->disconnect();
    bus = std::make_unique<GuiMbus>();
    bus->deserialize(project);
    bus->setPort(QString::fromStdString(line.devicePath()));
    // Only the port is set here, for the pty; the other settings are left as deserialize() gave
    // them.
    if (bus->connect() != 0)
        return nullptr;
    return bus->findOrCreateGateway(changed.address);
}

// Unlike commandsTo(), this keeps the selections of a readout, such as "whitelist readout
// selected" or "meter information of slot 9 selected", so a test can check that a read came before
// a change. Only the plain selecting and deselecting of a device is dropped.
QStringList TestViewModelE2E::commandEffects(SimAddress device) const
{
    QStringList effects;
    for (const SimJournalEvent& e : line.journal()) {
        if (e.kind == SimJournalEvent::Kind::Command && e.device == device && e.effect.find("selected (meter") == std::string::npos
            && e.effect != "selected" && e.effect != "deselected")
            effects << QString::fromStdString(e.effect);
    }
    return effects;
}

// Takes the oldest message not yet looked at, and waits only when there is none. Since it is
// removed from the spy, an empty spy afterwards shows that no further message came. The text "no
// notice" makes a timeout readable in the failed comparison.
QString TestViewModelE2E::nextNotice(QSignalSpy& notices) const
{
    if (notices.isEmpty() && !notices.wait(kWait))
        return QStringLiteral("no notice");
    // The signal's two arguments are the text keys and the values to fill in. A message about
    // meter 50010003 on gateway 31400101 ends in "| 50010003 31400101".
    const QList<QVariant> notice = notices.takeFirst();
    return notice.at(0).toStringList().join(QLatin1Char(' ')) + QStringLiteral(" | ")
         + notice.at(1).toStringList().join(QLatin1Char(' '));
}

// The view's slots equal the positions in the simulated gateway's whitelist.
void checkSlotsMatch(GuiGateway* gateway, const SimLine& line, SimAddress address)
{
    // Slots begin at 8: the entry at position 0 has slot 8, the one at position 4 slot 12. A meter
    // that is not in the gateway's list must show 0. A failed comparison leaves only this
    // function; the test is marked as failed but its caller goes on.
    const std::vector<SimWhitelistEntry> held = line.gateway(address)->whitelist;
    QCOMPARE(int(gateway->whitelistEntries()), int(held.size()));
    for (GuiMeter* meter : gateway->meters()) {
        int expected = 0;
        for (size_t slot = 0; slot < held.size(); ++slot) {
            if (held[slot].address == meter->secondaryAddress())
                expected = int(slot) + 8;
        }
        QCOMPARE(int(meter->whiteListSlot()), expected);
    }
}

void TestViewModelE2E::rescanFindsGatewaysOnceAndRefreshesThem()
{
    // B has heard three meters and forwards one. These numbers differ from A's six and none, so
    // the checks below notice if one gateway's lists land on the other.
    line.addGateway(gatewayWith(kGatewayB, 3, 1));
    bus->rescan();
    QTRY_COMPARE_WITH_TIMEOUT(bus->gatewaysCount(), 2, kScanWait);
    GuiGateway* a = bus->gateways().at(0);
    GuiGateway* b = bus->gateways().at(1);
    // A gateway is listed before it has been read, and its lists arrive one after another. Each
    // value is therefore waited for by itself.
    QTRY_VERIFY_WITH_TIMEOUT(a->available() && b->available(), kScanWait);
    // The scan refreshes every gateway: state and both lists.
    QTRY_COMPARE_WITH_TIMEOUT(b->metersCount(), 3, kScanWait);
    QTRY_COMPARE_WITH_TIMEOUT(int(b->whitelistEntries()), 1, kScanWait);
    QTRY_COMPARE_WITH_TIMEOUT(a->firmwareVersion(), QStringLiteral("1.10.0"), kScanWait);
    QCOMPARE(a->transmissionMode()->value(), 2); // T
    QVERIFY(a->supportsRssiAndAge());
    QTRY_VERIFY_WITH_TIMEOUT(bus->idle(), kScanWait);

    // A second scan adds nobody twice.
    bus->rescan();
    // rescan() takes the mark away at once, before anything is read. Without that the next wait
    // would be met by the result of the first search.
    QVERIFY(!a->available());
    QTRY_VERIFY_WITH_TIMEOUT(a->available() && b->available(), kScanWait);
    QTRY_VERIFY_WITH_TIMEOUT(bus->idle(), kScanWait);
    QCOMPARE(bus->gatewaysCount(), 2);
}

// Find Gateways on a channel that knows its gateways (an opened project): each is selected
// and read before the search, so the tree is usable at once. One that was taken off the line
// is listed as not answering; it is asked once more after the search, and its failure is the
// bus error the user sees: nothing claims it was read.
void TestViewModelE2E::knownGatewaysAreReadFirst()
{
    line.addGateway(gatewayWith(kGatewayB, 3, 1));
    // This address is never added to the line, so nothing answers there.
    const SimAddress removed = simGatewayAddress(31400105);
    GuiGateway* a = bus->findOrCreateGateway(kGatewayA);
    GuiGateway* gone = bus->findOrCreateGateway(removed);
    // Gives the missing gateway the state an opened project would have. The checks after the
    // search need it: the firmware must survive the failed read, and the availability must not.
    gone->setFirmwareVersion(QStringLiteral("1.4.2")); // as the project last saw it
    gone->setAvailable(true);
    line.clearJournal();
    LogCapture log;
    bus->rescan();
    // The two known gateways hold places 0 and 1, so the third entry is B, found by the search.
    // Its three meters show that it has been read too.
    QTRY_VERIFY_WITH_TIMEOUT(bus->gatewaysCount() == 3 && bus->gateways().at(2)->metersCount() == 3, kScanWait);
    QTRY_VERIFY_WITH_TIMEOUT(bus->idle() && !bus->progress()->active(), kScanWait);

    QVERIFY(a->available());
    QCOMPARE(a->firmwareVersion(), QStringLiteral("1.10.0"));
    QCOMPARE(a->metersCount(), 6);
    QVERIFY(!gone->available());
    QCOMPARE(gone->firmwareVersion(), QStringLiteral("1.4.2"));
    // Both hold at once: the search itself is logged as a success, and the unanswered gateway
    // still leaves the bus error set.
    QVERIFY(bus->mbuserror());
    QVERIFY(log.take().contains(QStringLiteral("scan success")));

    // On the wire: the known gateways' own selections first, the first one's reads before the
    // search's first mask, and nothing but selections for the one that is gone, asked again
    // after the search's last mask.
    std::vector<std::string> wire;
    // Turns the frames into a readable list: an id for each selection and "command" for each
    // application reset, which is what starts a readout or a change. Other frames do not matter
    // for the order.
    for (const SimJournalEvent& e : line.journal()) {
        if (e.kind != SimJournalEvent::Kind::MasterFrame)
            continue;
        const std::vector<std::uint8_t>& f = e.bytes;
        if (f.size() > 14 && f[6] == 0x52) {
            char id[9];
            // The id travels with its lowest byte first, so the bytes are printed from 10 down to
            // 7: 01 01 40 31 on the wire becomes 31400101. The buffer holds eight digits and the
            // closing zero.
            std::snprintf(id, sizeof id, "%02X%02X%02X%02X", f[10], f[9], f[8], f[7]);
            wire.push_back(id);
        } else if (f.size() > 6 && f[6] == 0x50) {
            wire.push_back("command");
        }
    }
    QVERIFY(wire.size() > 4);
    // Both known gateways are selected before either one is read: the second entry is already the
    // selection of the missing one, not a command to the first.
    QCOMPARE(wire[0], std::string("31400101"));
    QCOMPARE(wire[1], std::string("31400105"));
    // A search leaves digits open by sending F for them, and the ids of the gateways used here
    // contain no F. The first id with an F is therefore where the search begins.
    const auto firstMask = std::find_if(wire.begin(), wire.end(), [](const std::string& id) { return id.find('F') != std::string::npos; });
    // Looks only at the part before the first mask, so a command found there is a read that did
    // not wait for the search.
    QVERIFY(std::find(wire.begin(), firstMask, "command") != firstMask);
    const auto lastMask = std::find_if(wire.rbegin(), wire.rend(), [](const std::string& id) { return id.find('F') != std::string::npos; });
    // Searched from the end of the list back to the last mask, which covers exactly what was sent
    // after the search was over.
    QVERIFY(std::find(wire.rbegin(), lastMask, "31400105") != lastMask);
    QCOMPARE(commandsTo(removed), 0);
}

// Two devices answering to one address are told, naming the address; the other gateways are
// found and read all the same.
void TestViewModelE2E::twoDevicesAtOneAddressAreShown()
{
    line.addGateway(gatewayWith(kGatewayB, 3, 1));
    // The twin answers at B's address. The search can therefore not separate B from it by going
    // deeper into the address.
    e2e::addTwin(line, kGatewayB, kGatewayA);
    QSignalSpy shown(bus.get(), &GuiMbus::showAddressCollisions);
    bus->rescan();
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, kScanWait);
    QCOMPARE(bus->addressCollisions(), QStringList{QStringLiteral("36 FF 45 58 31 40 01 02")});
    QTRY_VERIFY_WITH_TIMEOUT(bus->idle(), kScanWait);
    // A is the only gateway listed: the shared address is reported but not added as a gateway.
    QCOMPARE(bus->gatewaysCount(), 1);
    QVERIFY(bus->gateways().at(0)->available());
    // The next search starts afresh.
    line.removeMeter(kGatewayB);
    bus->rescan();
    QTRY_VERIFY_WITH_TIMEOUT(bus->idle() && !bus->progress()->active(), kScanWait);
    // The list is built anew by each search, and with nothing to report the signal is not sent
    // again: the count stays at the one from before.
    QVERIFY(bus->addressCollisions().isEmpty());
    QCOMPARE(shown.count(), 1);
}

// Follows one meter from heard to whitelisted with a single apply() that has three things to send.
// The result is checked twice, in the view-model and in the simulated gateway, since a view that
// only believed in its success would pass the first half.
void TestViewModelE2E::applyWhitelistsWithKeyAndPrimaryAddress()
{
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    GuiMeter* meter = gateway->findMeter(meterAddress(2));
    QVERIFY(meter);
    QVERIFY(meter->encrypted());
    QCOMPARE(meter->dataStatus(), int(TaveloEnums::TAVELO_STATUS_DATA_NOT_WHITELISTED));

    // All three are edits in the view until apply() sends them. The gateway has no entry for this
    // meter yet, so the entry has to come before the key and the address that belong to it.
    meter->doWhitelist()->setValue(true);
    meter->key()->setValue(kKeyText);
    meter->primaryId()->setValue(QStringLiteral("17"));
    bool done = false;
    bool ok = false;
    meter->apply([&](bool result) {
        done = true;
        ok = result;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
    QVERIFY(ok);
    // The whitelist was empty, so the new entry is the first one and gets slot 8.
    QCOMPARE(int(meter->whiteListSlot()), 8);
    // Waited for rather than compared at once, so the test does not depend on the meter's state
    // being complete when the callback is called.
    QTRY_VERIFY_WITH_TIMEOUT(meter->keyIsSet(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!meter->primaryId()->dirty(), kWait);
    QVERIFY(!meter->key()->dirty());
    QVERIFY(!meter->doWhitelist()->dirty());
    QCOMPARE(meter->primaryId()->value(), QStringLiteral("17"));
    QCOMPARE(meter->dataStatus(), int(TaveloEnums::TAVELO_STATUS_DATA_NO_RESPONSE_YET));

    // The simulator's side of the same change: one entry, for this meter, with the key as bytes
    // and the address as a number instead of the text 17.
    const SimGateway g = *line.gateway(kGatewayA);
    QCOMPARE(int(g.whitelist.size()), 1);
    QCOMPARE(g.whitelist[0].address, meterAddress(2));
    QVERIFY(g.whitelist[0].hasKey);
    QVERIFY(g.whitelist[0].key == kKey);
    QCOMPARE(g.whitelist[0].primaryAddress, 17);
    QCOMPARE(int(gateway->whitelistEntries()), 1);
}

// A refresh may overwrite what the gateway reported earlier, but not what the user has typed and
// not yet sent.
void TestViewModelE2E::refreshShowsGatewayPrimaryAddressUnlessEdited()
{
    QVERIFY(line.updateGateway(kGatewayA, [](SimGateway& g) { g.primaryAddress = 4; }));
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    QCOMPARE(gateway->primaryId()->value(), QStringLiteral("4"));
    QVERIFY(!gateway->primaryId()->dirty());

    // An edit not yet applied stays as typed through the next refresh.
    gateway->primaryId()->setValue(QStringLiteral("9"));
    // Reads the address 4 from the gateway again. The pointer from the first refresh is used
    // further because the bus returns the same object for the same address.
    QVERIFY(refreshedGateway(kGatewayA));
    QCOMPARE(gateway->primaryId()->value(), QStringLiteral("9"));
    QVERIFY(gateway->primaryId()->dirty());
}

// A removal leaves no gap: the gateway moves its last entry into the freed slot. The view has to
// do the same by itself, or later commands would name the wrong slot.
void TestViewModelE2E::removalCompactsSlots()
{
    line.addGateway(gatewayWith(kGatewayA, 6, 5));
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    for (int i = 0; i < 5; ++i)
        QVERIFY(gateway->findMeter(meterAddress(i))->isWhiteListed());
    // The view numbers the entries as the gateway does: the gateway's fifth entry is slot 12.
    GuiMeter* inNine = gateway->findMeter(meterAddress(1));
    GuiMeter* inTwelve = gateway->findMeter(meterAddress(4));
    QCOMPARE(int(inNine->whiteListSlot()), 9);
    QCOMPARE(int(inTwelve->whiteListSlot()), 12);

    // Removing meter 1 from the entries 0, 1, 2, 3, 4 leaves 0, 4, 2, 3. Meter 4 goes from slot 12
    // to slot 9, and meters 2 and 3 stay where they are.
    inNine->doWhitelist()->setValue(false);
    bool done = false;
    bool ok = false;
    inNine->apply([&](bool result) {
        done = true;
        ok = result;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
    QVERIFY(ok);
    QCOMPARE(int(inNine->whiteListSlot()), 0);
    QCOMPARE(int(inTwelve->whiteListSlot()), 9);
    QCOMPARE(int(gateway->whitelistEntries()), 4);
    const std::vector<SimAddress> compacted = simWhitelist(line, kGatewayA);
    QCOMPARE(int(compacted.size()), 4);
    QCOMPARE(compacted[1], meterAddress(4));

    // The view's slots are the gateway's: a fresh read gives the same numbers.
    QList<int> before;
    // Two lists compared by position, so this also relies on the refresh leaving the meters in the
    // same order.
    for (GuiMeter* meter : gateway->meters())
        before << meter->whiteListSlot();
    QVERIFY(refreshedGateway(kGatewayA));
    QList<int> after;
    for (GuiMeter* meter : gateway->meters())
        after << meter->whiteListSlot();
    QCOMPARE(after, before);
}

// The slot of a later change depends on the earlier ones. In the last row meter 5 is added in slot
// 13, moves to slot 8 when meter 0 is removed, and meter 6 then takes slot 13. The key for meter 5
// has to go to slot 8.
void TestViewModelE2E::whitelistChangesInFlightTogether_data()
{
    QTest::addColumn<QStringList>("changes"); // in the order they are asked for
    QTest::newRow("add, then remove") << QStringList{"add 5", "remove 1"};
    QTest::newRow("remove, then add") << QStringList{"remove 1", "add 5"};
    QTest::newRow("remove, then key of the moved entry") << QStringList{"remove 1", "key 4"};
    QTest::newRow("two removes") << QStringList{"remove 1", "remove 4"};
    QTest::newRow("add, remove, add, key") << QStringList{"add 5", "remove 0", "add 6", "key 5"};
}

// Commands address entries by slot, so a slot worked out when the change was asked for can be
// wrong by the time it is sent. The test asks for everything at once and then compares the view,
// the gateway's list and the entry each key ended up in.
void TestViewModelE2E::whitelistChangesInFlightTogether()
{
    QFETCH(QStringList, changes);
    line.addGateway(gatewayWith(kGatewayA, 8, 5));
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    // Each change is asked for before any earlier one has been answered.
    int answered = 0;
    int succeeded = 0;
    // Counts answers and successes separately, so a failed change is not taken for a missing
    // answer.
    auto count = [&](MbusResult<void*> r) {
        ++answered;
        succeeded += r.status == 1;
    };
    // The meters that were given a key, for the check at the end.
    QList<int> keyed;
    for (const QString& change : changes) {
        const QStringList parts = change.split(QLatin1Char(' '));
        const int i = parts[1].toInt();
        const SimAddress address = meterAddress(i);
        if (parts[0] == QLatin1String("add"))
            gateway->addToWhitelist(address, count);
        else if (parts[0] == QLatin1String("remove"))
            gateway->removeFromWhitelist(address, count);
        else {
            keyed << i;
            gateway->setKey(address, kKeyText, count);
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(answered, changes.size(), kWait);
    QCOMPARE(succeeded, changes.size());
    // Time for surplus answers to arrive; the number is then compared again, because each change
    // must answer exactly once.
    QTest::qWait(100);
    QCOMPARE(answered, changes.size());

    // The view numbers the entries exactly as the gateway now holds them.
    const std::vector<SimWhitelistEntry> held = line.gateway(kGatewayA)->whitelist;
    QCOMPARE(int(gateway->whitelistEntries()), int(held.size()));
    for (GuiMeter* meter : gateway->meters()) {
        int expected = 0;
        for (size_t slot = 0; slot < held.size(); ++slot) {
            if (held[slot].address == meter->secondaryAddress())
                expected = int(slot) + 8;
        }
        QCOMPARE(int(meter->whiteListSlot()), expected);
    }
    // The gateway acknowledges a key for whatever entry is in the slot, so success alone proves
    // little. Here the key is looked for in the entry that has the meter's address.
    for (int i : keyed) {
        bool found = false;
        for (const SimWhitelistEntry& e : held) {
            if (e.address == meterAddress(i)) {
                found = true;
                QVERIFY2(e.hasKey && e.key == kKey, "the key landed in another entry");
            }
        }
        QVERIFY(found);
    }
}

// The gateway starts with two entries. A lost command leaves two; one that was carried out leaves
// three after an add and one after a removal. The engine sees a failure in all four rows and
// cannot tell them apart.
void TestViewModelE2E::failedChangeIsFollowedByAReadBeforeTheNextChange_data()
{
    QTest::addColumn<SimFailureKind>("failure");
    QTest::addColumn<bool>("add"); // the change that fails: an add, or else a removal
    QTest::addColumn<int>("heldAfter"); // entries the gateway holds after it
    QTest::newRow("add lost") << SimFailureKind::Dead << true << 2;
    QTest::newRow("add carried out, acknowledgement lost") << SimFailureKind::DropAck << true << 3;
    QTest::newRow("removal lost") << SimFailureKind::Dead << false << 2;
    QTest::newRow("removal carried out, acknowledgement lost") << SimFailureKind::DropAck << false << 1;
}

// After a failed change the view's slots are only a guess. The test makes one fail, checks that
// the view no longer counts its whitelist as confirmed, and then follows the next changes on the
// line: the first has to read, the later ones need not.
void TestViewModelE2E::failedChangeIsFollowedByAReadBeforeTheNextChange()
{
    QFETCH(SimFailureKind, failure);
    QFETCH(bool, add);
    QFETCH(int, heldAfter);
    line.addGateway(gatewayWith(kGatewayA, 6, 2));
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    QVERIFY(gateway->whitelistConfirmed());

    // The gateway is selected as usual; then the command is lost, or carried out with its
    // acknowledgement lost.
    auto armed = std::make_shared<std::atomic<bool>>(true);
    // The fault is set at the moment the gateway has been selected, so the selection succeeds and
    // the next command is the one that suffers. exchange(false) lets this happen once only,
    // however often the gateway is selected.
    line.setJournalListener([this, armed, failure](const SimJournalEvent& e) {
        if (e.kind == SimJournalEvent::Kind::Command && e.device == kGatewayA && e.effect == "selected"
            && armed->exchange(false)) {
            SimFailure fault;
            fault.kind = failure;
            line.setDeviceFailure(kGatewayA, fault);
        }
    });
    QCOMPARE(awaitStatus([&](GuiGateway::VoidCallback cb) {
                 if (add)
                     gateway->addToWhitelist(meterAddress(3), cb);
                 else
                     gateway->removeFromWhitelist(meterAddress(0), cb);
             }),
             0);
    QCOMPARE(int(line.gateway(kGatewayA)->whitelist.size()), heldAfter);
    // Holds in the rows where the gateway changed nothing as well, since a missing acknowledgement
    // does not say whether the command arrived.
    QVERIFY(!gateway->whitelistConfirmed());

    // Shows that the listener really set the fault; otherwise the failure above would have had
    // another cause.
    QVERIFY(!armed->load());
    line.setJournalListener(nullptr);

    // The line works again, but the view no longer knows what the gateway holds: an add would
    // go to a slot past the end (acknowledged and ignored) or onto another entry, a key or a
    // delete to another meter's entry. The next change reads the whitelist first, by itself,
    // and then lands where the gateway keeps the meter.
    line.clearFailures();
    // Both steps are needed after a failure: the error flag is lowered as when the user closes the
    // dialog, and the link is opened again.
    bus->setMbuserror(false);
    QCOMPARE(bus->connect(), 0);
    line.clearJournal();
    QCOMPARE(awaitStatus([&](GuiGateway::VoidCallback cb) { gateway->addToWhitelist(meterAddress(4), cb); }), 1);
    QVERIFY(gateway->whitelistConfirmed());
    const QStringList effects = commandEffects(kGatewayA);
    // The readout has to be the first command after the failure. At least two effects are needed:
    // the read and the add that follows it.
    QVERIFY2(effects.size() >= 2 && effects.first().startsWith(QLatin1String("whitelist readout selected")),
             qPrintable(effects.join(QLatin1Char('\n'))));
    std::vector<SimAddress> held = simWhitelist(line, kGatewayA);
    // One entry more than the failed change left, with the new meter at the end. In the row with
    // the lost add that is 3 entries, so meter 4 is in slot 10.
    QCOMPARE(int(held.size()), heldAfter + 1);
    QCOMPARE(held.back(), meterAddress(4));
    checkSlotsMatch(gateway, line, kGatewayA);

    // Confirmed now: key and removal go out without another read.
    line.clearJournal();
    QCOMPARE(awaitStatus([&](GuiGateway::VoidCallback cb) { gateway->setKey(meterAddress(4), kKeyText, cb); }), 1);
    QCOMPARE(awaitStatus([&](GuiGateway::VoidCallback cb) { gateway->removeFromWhitelist(meterAddress(1), cb); }), 1);
    QVERIFY(commandEffects(kGatewayA).filter(QStringLiteral("whitelist readout")).isEmpty());
    held = simWhitelist(line, kGatewayA);
    QVERIFY(std::find(held.begin(), held.end(), meterAddress(1)) == held.end());
    const std::optional<SimGateway> simulated = line.gateway(kGatewayA);
    // Only meter 4 may have a key, even though the removal may have moved its entry: when the
    // gateway holds 0, 1, 4 and loses meter 1, entry 4 moves from slot 10 to slot 9 and takes its
    // key along.
    for (const SimWhitelistEntry& e : simulated->whitelist)
        QCOMPARE(e.hasKey, e.address == meterAddress(4));
    checkSlotsMatch(gateway, line, kGatewayA);
}

// Slots from a project file are as old as the file. They may be shown, but a change must not be
// sent to them before the list has been read.
void TestViewModelE2E::loadedSlotsAreReadBeforeAChange()
{
    line.addGateway(gatewayWith(kGatewayA, 6, 5));
    QVERIFY(refreshedGateway(kGatewayA));
    // Meanwhile the gateway lost its first entry; the later ones moved up one slot each, so the
    // stored slot of meter 1 (9) is now meter 2's.
    SimGateway changed = gatewayWith(kGatewayA, 6, 5);
    changed.whitelist.erase(changed.whitelist.begin());
    GuiGateway* gateway = reopenedAfter(changed);
    QVERIFY(gateway);
    // The stored number is still shown as it was saved, although the gateway now has meter 1 in
    // slot 8.
    QCOMPARE(int(gateway->findMeter(meterAddress(1))->whiteListSlot()), 9);
    QVERIFY(!gateway->whitelistConfirmed());

    // The key goes to meter 2's own entry and the removal takes meter 1's, as read first.
    line.clearJournal();
    // The gateway holds 1, 2, 3, 4. The key goes to slot 9, meter 2's entry. Removing meter 1 from
    // slot 8 then brings meter 4 there, which leaves 4, 2, 3.
    QCOMPARE(awaitStatus([&](GuiGateway::VoidCallback cb) { gateway->setKey(meterAddress(2), kKeyText, cb); }), 1);
    QCOMPARE(awaitStatus([&](GuiGateway::VoidCallback cb) { gateway->removeFromWhitelist(meterAddress(1), cb); }), 1);
    // One read serves both changes: the first one confirms the list and the second relies on it.
    QCOMPARE(commandEffects(kGatewayA).filter(QStringLiteral("whitelist readout")).size(), 1);
    const std::vector<SimWhitelistEntry> held = line.gateway(kGatewayA)->whitelist;
    QCOMPARE(int(held.size()), 3);
    for (const SimWhitelistEntry& e : held) {
        QVERIFY(e.address != meterAddress(1));
        QCOMPARE(e.hasKey, e.address == meterAddress(2));
    }
    checkSlotsMatch(gateway, line, kGatewayA);
}

// The test of all meters also starts from the gateway's own list and not from the stored one.
// Otherwise it would ask for meters 0 and 1, which the gateway has dropped, and leave out 2 and 3.
void TestViewModelE2E::loadedProjectTestsMetersAfterTheWhitelistRead()
{
    // Meter 1 is stored as whitelisted, but the gateway now forwards meters 2 and 3 only.
    line.addGateway(gatewayWith(kGatewayA, 4, 2));
    QVERIFY(refreshedGateway(kGatewayA));
    SimGateway changed = gatewayWith(kGatewayA, 4, 4);
    // Drops the first two of four entries, so meters 2 and 3 take slots 8 and 9, where the project
    // has meters 0 and 1.
    changed.whitelist.erase(changed.whitelist.begin(), changed.whitelist.begin() + 2);
    for (SimWhitelistEntry& e : changed.whitelist) {
        e.received = true;
        e.rssi = -66;
    }
    GuiGateway* gateway = reopenedAfter(changed);
    QVERIFY(gateway);
    QSignalSpy notices(bus.get(), &GuiMbus::notice);

    line.clearJournal();
    gateway->testMeterConnections();
    // The two meters the gateway forwards are tested, the stale one is not.
    QCOMPARE(nextNotice(notices), QStringLiteral("noticeTestSummaryReceiver noticeTestWithoutData | 31400101 2 0 2 0 0 0"));
    const QStringList effects = commandEffects(kGatewayA);
    // One information request for each meter forwarded. The pattern is tied to both ends, so other
    // effects that mention a slot do not match.
    QCOMPARE(effects.filter(QRegularExpression(QStringLiteral("^meter information of slot \\d+ selected$"))).size(), 2);
    const int read = effects.indexOf(QRegularExpression(QStringLiteral("^whitelist readout selected.*")));
    const int firstInfo = effects.indexOf(QRegularExpression(QStringLiteral("^meter information of slot \\d+ selected$")));
    QVERIFY2(read >= 0 && read < firstInfo, qPrintable(effects.join(QLatin1Char('\n'))));
    // The value belongs to meter 2, which the project did not list: the answer for slot 8 went to
    // the meter that has the slot now, not to the stored one.
    QCOMPARE(gateway->findMeter(meterAddress(2))->signalStrength(), -66);
    QVERIFY(!gateway->findMeter(meterAddress(0))->isWhiteListed());
}

// When the read that has to come first fails, the change is not sent at all. The user is told and
// the wish is kept, so that it can be applied again.
void TestViewModelE2E::failedWhitelistReadRefusesTheChange()
{
    line.addGateway(gatewayWith(kGatewayA, 4, 2));
    GuiGateway* gateway = bus->findOrCreateGateway(kGatewayA);
    // Gives the view a whitelisted meter without reading the gateway, which leaves the list
    // unconfirmed, as after opening a project.
    gateway->createMeter(meterAddress(0))->setWhiteListSlot(8);
    GuiMeter* meter = gateway->createMeter(meterAddress(3));
    QVERIFY(!gateway->whitelistConfirmed());
    SimFailure silent;
    silent.kind = SimFailureKind::NoAnswer;
    line.setDeviceFailure(kGatewayA, silent);
    QSignalSpy notices(bus.get(), &GuiMbus::notice);

    // The wish stays as the user left it: marked, not applied.
    meter->doWhitelist()->setValue(true);
    meter->apply();
    QCOMPARE(nextNotice(notices), QStringLiteral("noticeMeterOnReceiver noticePartNotWhitelisted | 50010003 31400101"));
    QVERIFY(meter->doWhitelist()->value());
    QVERIFY(meter->doWhitelist()->dirty());
    // Nothing was written: the view knows one entry and the gateway holds two, so an add by the
    // view's own count would have hit slot 9, which is taken.
    QVERIFY(commandEffects(kGatewayA).filter(QStringLiteral("whitelist entry")).isEmpty());
    QCOMPARE(int(line.gateway(kGatewayA)->whitelist.size()), 2);
}

// Asking for a state that already exists is answered with status 0, without a command. The
// callback still has to come, and just once, or a caller that counts its answers would wait
// forever.
void TestViewModelE2E::meterChangeWithNothingToDoAnswersOnce()
{
    line.addGateway(gatewayWith(kGatewayA, 4, 2));
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    line.clearJournal();
    LogCapture log;
    GuiMeter* listed = gateway->findMeter(meterAddress(0));
    GuiMeter* unlisted = gateway->findMeter(meterAddress(3));
    QCOMPARE(awaitStatus([&](GuiGateway::VoidCallback cb) { listed->addToWhiteList(cb); }), 0);
    QCOMPARE(awaitStatus([&](GuiGateway::VoidCallback cb) { unlisted->removeFromWhitelist(cb); }), 0);
    QVERIFY(log.text().contains(QStringLiteral("meter is already whitelisted")));
    QVERIFY(log.text().contains(QStringLiteral("meter is not whitelisted")));
    QCOMPARE(commandsTo(kGatewayA), 0);
    QVERIFY(listed->isWhiteListed());
    QVERIFY(!unlisted->isWhiteListed());
}

// remove() takes the meter off the gateway's whitelist and out of the view. The number of entries
// and the slots of the others have to follow, since the next add takes its slot from them.
void TestViewModelE2E::removingAWhitelistedMeterKeepsTheCount()
{
    line.addGateway(gatewayWith(kGatewayA, 7, 5));
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    // A QPointer turns null when its object is deleted, so the wait below ends when the meter is
    // really gone and no dead pointer is touched.
    QPointer<GuiMeter> removed = gateway->findMeter(meterAddress(1));
    removed->remove();
    // Entries 0, 1, 2, 3, 4 have become 0, 4, 2, 3 by then: four entries in slots 8 to 11.
    QTRY_VERIFY_WITH_TIMEOUT(removed.isNull(), kWait);
    QCOMPARE(gateway->metersCount(), 6);
    QCOMPARE(simWhitelist(line, kGatewayA).size(), size_t(4));
    checkSlotsMatch(gateway, line, kGatewayA);

    // The next add appends: it replaces no other meter's entry.
    QCOMPARE(awaitStatus([&](GuiGateway::VoidCallback cb) { gateway->addToWhitelist(meterAddress(6), cb); }), 1);
    // With four entries the next free slot is 12. Had the view still counted five, it would have
    // sent slot 13, past the end of the list.
    const std::vector<SimAddress> held = simWhitelist(line, kGatewayA);
    QCOMPARE(int(held.size()), 5);
    QCOMPARE(held.back(), meterAddress(6));
    checkSlotsMatch(gateway, line, kGatewayA);
}

// The limit is 63 entries. The test fills the last free place and then asks for one more, which
// must be refused before any change goes out on the line.
void TestViewModelE2E::whitelistLimit()
{
    line.addGateway(gatewayWith(kGatewayA, 64, 62));
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    QCOMPARE(int(gateway->whitelistEntries()), 62);

    GuiMeter* last = gateway->findMeter(meterAddress(62));
    bool done = false;
    last->addToWhiteList([&](MbusResult<void*> r) { done = r.status == 1; });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
    // 62 entries fill slots 8 to 69, so the 63rd gets slot 70.
    QCOMPARE(int(last->whiteListSlot()), 70);
    QCOMPARE(int(simWhitelist(line, kGatewayA).size()), 63);

    line.clearJournal();
    // Starts at -1 so that the expected 0 can only come from the callback.
    int status = -1;
    gateway->findMeter(meterAddress(63))->addToWhiteList([&](MbusResult<void*> r) { status = r.status; });
    QTRY_COMPARE_WITH_TIMEOUT(status, 0, kWait);
    QCOMPARE(dialogs, QStringList({"whitelistMaximumReachedHeadline"}));
    // commandsTo() does not count selections, so this says that no changing command was sent.
    QCOMPARE(commandsTo(kGatewayA), 0);
    QCOMPARE(int(simWhitelist(line, kGatewayA).size()), 63);
}

// The bulk action works on the meters the filter shows and skips those that already are as asked.
// The user gets one message for the whole run and not one for each meter.
void TestViewModelE2E::bulkWhitelistingOfFilteredMeters()
{
    line.addGateway(gatewayWith(kGatewayA, 12, 1));
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    // Meters 50010000 to 50010009 match; 10 and 11 do not; 0 is whitelisted already.
    QSignalSpy notices(bus.get(), &GuiMbus::notice);
    bus->filter()->setSearch(QStringLiteral("5001000"));
    gateway->changeWhitelistedOfMetersRemotelyTo(true);
    // Ten meters match the search and meter 0 is on the list already, which leaves nine to add;
    // all nine succeeded.
    QCOMPARE(nextNotice(notices), QStringLiteral("noticeMetersWhitelisted | 31400101 9 9"));
    QTRY_COMPARE_WITH_TIMEOUT(int(simWhitelist(line, kGatewayA).size()), 10, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(int(gateway->whitelistEntries()), 10, kWait);
    for (int i = 0; i < 10; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(gateway->findMeter(meterAddress(i))->isWhiteListed(), kWait);
    QVERIFY(!gateway->findMeter(meterAddress(10))->isWhiteListed());
    QVERIFY(dialogs.isEmpty());

    // Un-whitelisting with the search set removes only what the user sees, one by one.
    bus->filter()->setSearch(QStringLiteral("5001000"));
    // The wider search matches all twelve meters. Ten of them are whitelisted, so the message
    // counts ten and not twelve.
    bus->filter()->setSearch(QStringLiteral("500100"));
    gateway->changeWhitelistedOfMetersRemotelyTo(false);
    QCOMPARE(nextNotice(notices), QStringLiteral("noticeFilteredEntriesDeleted | 31400101 10 10"));
    QCOMPARE(int(simWhitelist(line, kGatewayA).size()), 0);
    QCOMPARE(int(gateway->whitelistEntries()), 0);

    // One meter from its context menu: read first, then changed, and said so.
    GuiMeter* meter = gateway->findMeter(meterAddress(11));
    meter->changeWhitelistedRemotelyTo(true);
    QCOMPARE(nextNotice(notices), QStringLiteral("noticeMeterOnReceiver noticePartWhitelisted | 50010011 31400101"));
    QCOMPARE(simWhitelist(line, kGatewayA), std::vector<SimAddress>{meterAddress(11)});
}

// The fault is in place before the gateway is selected for the first delete, and not after the
// selection as in the test of failed changes. Both entries are therefore still there in each row
// with a fault, the one with the dropped acknowledgement included.
void TestViewModelE2E::deleteAllMeters_data()
{
    QTest::addColumn<SimFailureKind>("failure");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<int>("left"); // whitelist entries the simulated gateway still holds
    QTest::newRow("answers") << SimFailureKind::None << true << 0;
    QTest::newRow("no answer") << SimFailureKind::NoAnswer << false << 2;
    QTest::newRow("garbled") << SimFailureKind::Garbled << false << 2;
    QTest::newRow("acknowledgement dropped") << SimFailureKind::DropAck << false << 2;
}

// The view is emptied whatever the gateway says, so the empty view is no proof that the gateway
// was. What must differ between the rows is the log.
void TestViewModelE2E::deleteAllMeters()
{
    QFETCH(SimFailureKind, failure);
    QFETCH(bool, confirmed);
    QFETCH(int, left);
    line.addGateway(gatewayWith(kGatewayA, 4, 2));
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    QCOMPARE(gateway->metersCount(), 4);
    SimFailure fault;
    fault.kind = failure;
    line.setDeviceFailure(kGatewayA, fault);
    LogCapture log;
    gateway->deleteAllMeters();
    // The objects go however the gateway answered; a failure closes the link and the engine
    // fails the rest at once.
    QTRY_COMPARE_WITH_TIMEOUT(gateway->metersCount(), 0, kWait);
    QCOMPARE(int(gateway->whitelistEntries()), 0);
    QCOMPARE(int(gateway->radioScanListEntries()), 0);
    QCOMPARE(bus->gatewaysCount(), 1);
    QCOMPARE(int(line.gateway(kGatewayA)->whitelist.size()), left);
    // Success is claimed only when the gateway confirmed both deletes.
    const QStringList lines = log.take();
    // The two messages exclude each other: each row has to log exactly one of them, the right one
    // for its outcome.
    QCOMPARE(lines.contains(QStringLiteral("deleted meters successfully")), confirmed);
    const bool failed = !lines.filter(QStringLiteral("deleting meters failed")).isEmpty();
    QCOMPARE(failed, !confirmed);
}

// The gateway lists meters 0 to 4. Without a filter one command empties the list; with one, each
// entry shown is removed by itself. In the row for unencrypted meters 1 and 3 go; meter 5 is shown
// too, but has no entry and is not counted.
void TestViewModelE2E::deleteWhitelist_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("keyMode");
    QTest::addColumn<QList<int>>("left"); // meters still on the simulated whitelist
    QTest::addColumn<QString>("notice");
    QTest::newRow("no filter: the whole list in one command")
        << QString() << int(TaveloEnums::KeyFilterModeAll) << QList<int>{}
        << QStringLiteral("noticeWhitelistDeleted | 31400101");
    // Meters with an even number are encrypted: the unencrypted ones go, one command each.
    QTest::newRow("mode only: the entries of the meters shown")
        << QString() << int(TaveloEnums::KeyFilterModeUnencrypted) << QList<int>{0, 2, 4}
        << QStringLiteral("noticeFilteredEntriesDeleted | 31400101 2 2");
    // Meter 4 is the last entry, so removing it moves no other.
    QTest::newRow("search: the entries of the meters shown")
        << QStringLiteral("50010004") << int(TaveloEnums::KeyFilterModeAll) << QList<int>{0, 1, 2, 3}
        << QStringLiteral("noticeFilteredEntriesDeleted | 31400101 1 1");
}

// A filter must never lead to the command that empties the whole list, because entries the user
// does not see would go with it. The test checks which entries are left and which kind of command
// was used.
void TestViewModelE2E::deleteWhitelist()
{
    QFETCH(QString, search);
    QFETCH(int, keyMode);
    QFETCH(QList<int>, left);
    QFETCH(QString, notice);
    line.addGateway(gatewayWith(kGatewayA, 6, 5));
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    bus->filter()->setSearch(search);
    bus->filter()->setKeyFilterMode(static_cast<TaveloEnums::KeyFilterMode>(keyMode));
    QSignalSpy notices(bus.get(), &GuiMbus::notice);
    line.clearJournal();
    gateway->deleteWhiteList();
    QCOMPARE(nextNotice(notices), notice);

    // The gateway fills each freed slot with its last entry: the order is its own.
    std::vector<SimAddress> expected;
    for (int i : left)
        expected.push_back(meterAddress(i));
    // Removing 1 and 3 from 0, 1, 2, 3, 4 gives 0, 4, 2 in the gateway. Sorting makes this
    // comparable with the expected 0, 2, 4.
    std::vector<SimAddress> held = simWhitelist(line, kGatewayA);
    std::sort(held.begin(), held.end());
    QCOMPARE(held, expected);
    // The row without a filter is the only one with an empty search and nothing left, so it is the
    // only one where the single command is expected.
    QCOMPARE(commandEffects(kGatewayA).filter(QStringLiteral("whitelist and keys emptied")).size(), search.isEmpty() && left.isEmpty() ? 1 : 0);
    checkSlotsMatch(gateway, line, kGatewayA);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(gateway->findMeter(meterAddress(i))->doWhitelist()->value(), left.contains(i));
}

// Deletes the list of heard meters, first for one gateway and then for the whole bus. The meters
// stay in the view without their slot, and whitelists and other gateways are left alone.
void TestViewModelE2E::radioScanListDeletes()
{
    line.addGateway(gatewayWith(kGatewayA, 6, 2));
    line.addGateway(gatewayWith(kGatewayB, 3, 0));
    GuiGateway* a = refreshedGateway(kGatewayA);
    GuiGateway* b = refreshedGateway(kGatewayB);
    QVERIFY(a && b);
    QSignalSpy notices(bus.get(), &GuiMbus::notice);

    a->deleteMeterList();
    QCOMPARE(nextNotice(notices), QStringLiteral("noticeRslDeleted | 31400101"));
    QVERIFY(line.gateway(kGatewayA)->radioScanList.empty());
    QCOMPARE(int(a->radioScanListEntries()), 0);
    for (GuiMeter* meter : a->meters())
        QCOMPARE(int(meter->radioScanListSlot()), 0);
    // The whitelist is another list.
    QCOMPARE(simWhitelist(line, kGatewayA).size(), size_t(2));
    QCOMPARE(int(b->radioScanListEntries()), 3);

    // Clear RSSI: every gateway's, one message for all.
    line.addGateway(gatewayWith(kGatewayA, 6, 2));
    // A's list was emptied above, so it is filled again and read. Otherwise the delete for all
    // gateways would have nothing to show on A.
    QVERIFY(refreshedGateway(kGatewayA));
    bus->clearRSSI();
    QCOMPARE(nextNotice(notices), QStringLiteral("noticeRslsDeleted | 2 2"));
    QVERIFY(line.gateway(kGatewayA)->radioScanList.empty());
    QVERIFY(line.gateway(kGatewayB)->radioScanList.empty());
    QCOMPARE(int(a->radioScanListEntries()) + int(b->radioScanListEntries()), 0);
    // One message covers both gateways; there is none for each of them.
    QVERIFY(notices.isEmpty());
}

// The versions lie on both sides of 1.5.0, the first of them that has the settings for age and
// RSSI. 1.10.2 has to count as newer although it sorts before 1.5.0 as text, so the parts must be
// compared as numbers.
void TestViewModelE2E::gatewayApplyFollowsFirmware_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QString>("command"); // what the gateway did with it
    QTest::newRow("old firmware: mode only") << "1.4.9" << true << "mode set to C";
    QTest::newRow("new firmware: mode, age on, RSSI off") << "1.5.0" << true << "mode set to C";
    QTest::newRow("old firmware, no answer") << "1.4.9" << false << "";
    QTest::newRow("new firmware, no answer") << "1.10.2" << false << "";
}

// Older firmware is sent the mode alone, newer firmware the mode with both switches. The test
// checks the outcome in the gateway, and without an answer it checks that the edits are kept.
void TestViewModelE2E::gatewayApplyFollowsFirmware()
{
    QFETCH(QString, firmware);
    QFETCH(bool, answers);
    QFETCH(QString, command);
    SimGateway simulated = gatewayWith(kGatewayA, 1, 0);
    simulated.firmware = firmware.toStdString();
    simulated.mode = SimMode::T;
    // Newer firmware starts with RSSI on and age off, the opposite of what is asked for below.
    // Both switches have to change, so sending them in the wrong order would show.
    simulated.rssiActive = firmware != "1.4.9";
    simulated.ageActive = false;
    line.addGateway(simulated);
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    const bool configurable = firmware != QLatin1String("1.4.9");
    QCOMPARE(gateway->supportsRssiAndAge(), configurable);

    gateway->transmissionMode()->setValue(3); // C
    if (configurable) {
        // Age and RSSI travel in this order; swapped, the gateway would switch the wrong one.
        gateway->ageActive()->setValue(true);
        gateway->rssiActive()->setValue(false);
    }
    if (!answers) {
        SimFailure silent;
        silent.kind = SimFailureKind::NoAnswer;
        line.setDeviceFailure(kGatewayA, silent);
    }
    QSignalSpy notices(bus.get(), &GuiMbus::notice);
    line.clearJournal();
    gateway->apply();
    // Waiting for the message first makes sure that the gateway is finished before its state is
    // copied.
    const QString notice = nextNotice(notices);
    const std::optional<SimGateway> after = line.gateway(kGatewayA);
    if (!answers) {
        QCOMPARE(notice, QStringLiteral("noticeReceiver noticePartSettingsNotApplied | 31400101"));
        // Unanswered settings stay marked as edits with their new value, so the next apply() sends
        // them again.
        QVERIFY(gateway->transmissionMode()->dirty());
        QCOMPARE(gateway->transmissionMode()->value(), 3);
        QCOMPARE(gateway->ageActive()->dirty(), configurable);
        return;
    }
    QCOMPARE(notice, QStringLiteral("noticeReceiver noticePartSettingsApplied | 31400101"));
    QVERIFY(commandEffects(kGatewayA).contains(command));
    QCOMPARE(int(after->mode), int(SimMode::C));
    // On the older firmware both switches were off and stay off; on the newer one age is on now
    // and RSSI off.
    QCOMPARE(after->ageActive, configurable);
    QCOMPARE(after->rssiActive, false);
    QVERIFY(!gateway->transmissionMode()->dirty());
    QVERIFY(!gateway->ageActive()->dirty());
    QVERIFY(!gateway->rssiActive()->dirty());
    QCOMPARE(gateway->transmissionMode()->value(), 3);
}

// The gateway drops a meter's address and key together with its entry. The view keeps the values
// and marks them as not sent, so that they go out again with the next whitelisting.
void TestViewModelE2E::removalMarksAddressAndKeyForSendingAgain()
{
    line.addGateway(gatewayWith(kGatewayA, 4, 2));
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    GuiMeter* meter = gateway->findMeter(meterAddress(1));
    // The values go in through accept() and not through setValue() as a user's edits do, so that
    // the marks checked below come from the removal.
    meter->primaryId()->accept(QStringLiteral("21"));
    meter->key()->accept(kKeyText);
    // The counterpart: a whitelisted meter without address or key, which must not be marked.
    GuiMeter* bare = gateway->findMeter(meterAddress(0));
    QCOMPARE(bare->primaryId()->value(), QString());

    for (GuiMeter* m : {meter, bare}) {
        bool done = false;
        m->removeFromWhitelist([&](MbusResult<void*> r) { done = r.status == 1; });
        QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
    }
    // Sent again once whitelisted again; an empty address or key has nothing to send.
    QVERIFY(meter->primaryId()->dirty());
    QVERIFY(meter->key()->dirty());
    QCOMPARE(meter->primaryId()->value(), QStringLiteral("21"));
    QVERIFY(!bare->primaryId()->dirty());
    QVERIFY(!bare->key()->dirty());
}

// The information is asked for by slot and has to reach the meter behind it: position 1 in the
// whitelist is slot 9 and meter 1.
void TestViewModelE2E::meterInformationLandsOnTheMeter()
{
    SimGateway simulated = gatewayWith(kGatewayA, 3, 2);
    simulated.whitelist[1].received = true;
    simulated.whitelist[1].rssi = -57;
    line.addGateway(simulated);
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    // Moves the simulated clock and not the real one. The gateway counts the time since the meter
    // was received, so the age read below is exactly 42.
    line.advanceTime(42);
    GuiMeter* meter = gateway->findMeter(meterAddress(1));
    bool done = false;
    bool ok = false;
    gateway->readMeterInfo(meter->secondaryAddress(), [&](bool result) {
        done = true;
        ok = result;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
    QVERIFY(ok);
    QCOMPARE(meter->signalStrength(), -57);
    QCOMPARE(meter->age(), 42);
    QVERIFY(commandEffects(kGatewayA).contains(QStringLiteral("meter information of slot 9 selected")));
}

// The meter is whitelisted already, so the address is all that apply() has to send. When the
// gateway does not answer, the user is told and the edit stays marked.
void TestViewModelE2E::failedPrimaryAddressStaysDirty()
{
    line.addGateway(gatewayWith(kGatewayA, 2, 1));
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    GuiMeter* meter = gateway->findMeter(meterAddress(0));
    meter->primaryId()->setValue(QStringLiteral("33"));
    SimFailure silent;
    silent.kind = SimFailureKind::NoAnswer;
    line.setDeviceFailure(kGatewayA, silent);
    QSignalSpy notices(bus.get(), &GuiMbus::notice);
    meter->apply();
    QCOMPARE(nextNotice(notices), QStringLiteral("noticeMeterOnReceiver noticePartAddressNotSet | 50010000 31400101"));
    QVERIFY(meter->primaryId()->dirty());
    QCOMPARE(meter->primaryId()->value(), QStringLiteral("33"));
}

// One row for each way a meter test can end; each has its own message, so that the user can tell a
// missing answer from missing data, a wrong key or a missing entry.
void TestViewModelE2E::meterTestSaysHowTheMeterAnswered_data()
{
    QTest::addColumn<QString>("meter"); // how the simulated meter is set up
    QTest::addColumn<QString>("notice");
    QTest::newRow("data") << "received" << "noticeMeterAnswered";
    QTest::newRow("nothing received yet") << "silent radio" << "noticeMeterNoData";
    QTest::newRow("wrong key") << "wrong key" << "noticeMeterNotDecrypted";
    QTest::newRow("no answer") << "no answer" << "noticeMeterNoAnswer";
    QTest::newRow("not whitelisted") << "not whitelisted" << "noticeMeterNotWhitelisted";
}

// The gateway's entry and the meter are set up separately: the entry decides what the gateway has
// received and which key it holds, the meter decides how its telegram is encrypted.
void TestViewModelE2E::meterTestSaysHowTheMeterAnswered()
{
    QFETCH(QString, meter);
    QFETCH(QString, notice);
    // With no entries the whitelist is empty, hence the check before its first entry is changed.
    SimGateway simulated = gatewayWith(kGatewayA, 2, meter == "not whitelisted" ? 0 : 1);
    if (!simulated.whitelist.empty()) {
        simulated.whitelist[0].received = meter != "silent radio";
        simulated.whitelist[0].hasKey = meter == "wrong key";
    }
    line.addGateway(simulated);
    SimMeter simMeter;
    simMeter.address = meterAddress(0);
    simMeter.records = {0x04, 0x13, 0x2A, 0x00, 0x00, 0x00};
    simMeter.encrypted = meter == "wrong key";
    simMeter.key = kKey;
    line.addMeter(simMeter);
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    if (meter == "no answer") {
        SimFailure silent;
        silent.kind = SimFailureKind::NoAnswer;
        // The fault is on the meter's address and not on the gateway's. The gateway can still be
        // reached, and only the request to the meter stays unanswered.
        line.setDeviceFailure(meterAddress(0), silent);
    }
    QSignalSpy notices(bus.get(), &GuiMbus::notice);
    gateway->findMeter(meterAddress(0))->testConnection();
    QCOMPARE(nextNotice(notices), notice + QStringLiteral(" | 50010000 31400101"));
}

// Three entries give three outcomes: meter 0 has data, meter 1 cannot be decrypted and meter 2 has
// not been received. Meter 3 was heard but has no entry, so it is not tested.
void TestViewModelE2E::gatewayTestCountsTheAnswers()
{
    SimGateway simulated = gatewayWith(kGatewayA, 4, 3);
    simulated.whitelist[0].received = true;
    simulated.whitelist[1].received = true;
    simulated.whitelist[1].hasKey = true;
    line.addGateway(simulated);
    for (int i = 0; i < 2; ++i) {
        SimMeter simMeter;
        simMeter.address = meterAddress(i);
        simMeter.records = {0x04, 0x13, 0x2A, 0x00, 0x00, 0x00};
        simMeter.encrypted = i == 1;
        simMeter.key = kKey; // the gateway's entry holds another
        line.addMeter(simMeter);
    }
    line.addGateway(gatewayWith(kGatewayB, 1, 0));
    // Neither gateway has been refreshed, so the view knows no entries when the test is asked for
    // and has to read the whitelist first.
    GuiGateway* a = bus->findOrCreateGateway(kGatewayA);
    bus->findOrCreateGateway(kGatewayB);
    QSignalSpy notices(bus.get(), &GuiMbus::notice);

    a->testMeterConnections();
    // The numbers after the gateway begin with the meters tested, then those with data, without
    // data and not decrypted: 3, and 1 of each. The text keys name only results that occurred.
    QCOMPARE(nextNotice(notices), QStringLiteral("noticeTestSummaryReceiver noticeTestWithData noticeTestWithoutData "
                                                 "noticeTestNotDecrypted | 31400101 3 1 1 1 0 0"));
    // All gateways: one message.
    bus->testMeterConnections();
    // The totals are the same because B has no entries to test. No gateway is named: the first
    // value is empty, which leaves the two spaces after the bar.
    QCOMPARE(nextNotice(notices), QStringLiteral("noticeTestSummary noticeTestWithData noticeTestWithoutData "
                                                 "noticeTestNotDecrypted |  3 1 1 1 0 0"));
    QVERIFY(notices.isEmpty());
}

// A key that was written and a key that has to wait look alike in the view, so each case has its
// own message.
void TestViewModelE2E::keyWriteIsConfirmedToTheUser()
{
    line.addGateway(gatewayWith(kGatewayA, 3, 2));
    GuiGateway* gateway = refreshedGateway(kGatewayA);
    QVERIFY(gateway);
    QSignalSpy notices(bus.get(), &GuiMbus::notice);
    GuiMeter* meter = gateway->findMeter(meterAddress(1));
    meter->key()->setValue(kKeyText);
    meter->apply();
    QCOMPARE(nextNotice(notices), QStringLiteral("noticeMeterOnReceiver noticePartKeyWritten | 50010001 31400101"));
    // Meter 1 is the second entry, in slot 9, and the key is compared where the gateway keeps it.
    QVERIFY(line.gateway(kGatewayA)->whitelist[1].key == kKey);

    // Not whitelisted and not to be: the key waits, and the user hears why nothing went out.
    GuiMeter* unlisted = gateway->findMeter(meterAddress(2));
    unlisted->key()->setValue(kKeyText);
    unlisted->apply();
    QCOMPARE(nextNotice(notices), QStringLiteral("noticeMeterOnReceiver noticePartWaitsForWhitelist | 50010002 31400101"));
    // The key stays marked as an edit, which lets a later apply() send it once the meter is
    // whitelisted.
    QVERIFY(unlisted->key()->dirty());
}

// A failure raises the flag and the signal once. Until the flag is lowered further failures are
// silent, so the user does not get a second dialog on top of the first; after that the next
// failure is shown again.
void TestViewModelE2E::linkErrorsLatchUntilClosedAndReconnect()
{
    GuiGateway* gateway = bus->findOrCreateGateway(kGatewayA);
    QSignalSpy shown(bus.get(), &GuiMbus::showMbusError);
    SimFailure failure;
    failure.kind = SimFailureKind::NoAnswer;
    line.setDeviceFailure(kGatewayA, failure);
    bool first = false;
    gateway->readWithCallback([&](MbusResult<void*> r) { first = r.status == 0; });
    QTRY_VERIFY_WITH_TIMEOUT(first, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(bus->mbuserror(), kWait);
    QCOMPARE(shown.count(), 1);

    // A second failure before the dialog is closed shows nothing new.
    QCOMPARE(bus->connect(), 0);
    // The link was opened again just before, but the flag was left up: this is the state in which
    // a new failure must not be announced.
    bool second = false;
    gateway->readWithCallback([&](MbusResult<void*> r) { second = r.status == 0; });
    QTRY_VERIFY_WITH_TIMEOUT(second, kWait);
    // Gives a wrong second signal time to arrive before the count is compared.
    QTest::qWait(200);
    QCOMPARE(shown.count(), 1);

    // Closing the dialog lowers the flag; the window reconnects and the line works again.
    bus->setMbuserror(false);
    line.clearFailures();
    QCOMPARE(bus->connect(), 0);
    bool read = false;
    gateway->readWithCallback([&](MbusResult<void*> r) { read = r.status == 1; });
    QTRY_VERIFY_WITH_TIMEOUT(read, kWait);
    QCOMPARE(shown.count(), 1);
    QVERIFY(!bus->mbuserror());

    // The next incident raises the dialog again.
    line.setDeviceFailure(kGatewayA, failure);
    gateway->read();
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, kWait);
}

// Two separate states: mbuserror() belongs to the dialog and goes down when that is closed, while
// linkError() describes the line and goes down only after an exchange has worked.
void TestViewModelE2E::linkErrorLastsUntilAnExchangeSucceeds()
{
    GuiGateway* gateway = bus->findOrCreateGateway(kGatewayA);
    SimFailure failure;
    failure.kind = SimFailureKind::NoAnswer;
    line.setDeviceFailure(kGatewayA, failure);
    gateway->read();
    QTRY_VERIFY_WITH_TIMEOUT(bus->linkError(), kWait);

    // The dialog closed and the line reopened: still an error until something goes through.
    bus->setMbuserror(false);
    QCOMPARE(bus->connect(), 0);
    // Opening the port succeeded, so there is no connection error to show. That alone says nothing
    // about whether a device answers.
    QCOMPARE(bus->connectError(), QString());
    // Long enough for a late event to clear the state, if the reconnect had set one off.
    QTest::qWait(300);
    QVERIFY(bus->linkError());
    line.clearFailures();
    bool read = false;
    gateway->readWithCallback([&](MbusResult<void*> r) { read = r.status == 1; });
    QTRY_VERIFY_WITH_TIMEOUT(read, kWait);
    // Waited for separately, since the state may change only after the read's callback.
    QTRY_VERIFY_WITH_TIMEOUT(!bus->linkError(), kWait);
}

QTEST_MAIN(TestViewModelE2E)
#include "tst_viewmodel_e2e.moc"
