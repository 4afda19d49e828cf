// The key check's rules on meters set up by hand, and the steps that need no bus: removing a
// stale store entry and refusing what cannot be done.
#include "commissioning/KeyCheck.h"

#include "app/TaveloApplicationSettings.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"
#include "viewmodel/AcceptableProperties.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
const MbusSecondaryAddress kGateway = 0x3601455831400101ull; // QJX 31400101
const MbusSecondaryAddress kMeter = 0x040210A650010001ull;   // DEF 50010001
// The two keys must differ within their first eight characters, the part the leak check in
// meterRules() looks for.
const QString kStoreKey = QStringLiteral("D8423E7932427176A233B7A76887BB62");
const QString kOtherKey = QStringLiteral("000102030405060708090A0B0C0D0E0F");

// The parts given decide the kind of entry: manufacturer and id for one device, id alone for that
// id under any manufacturer, manufacturer alone for all its meters. An empty part is not passed
// on, so the record keeps its default there.
void addKey(KeyStore& store, const QString& manufacturer, const QString& id, const QString& key)
{
    KeyRecord record;
    if (!manufacturer.isEmpty())
        KeyStore::setManufacturerText(record, manufacturer);
    if (!id.isEmpty())
        KeyStore::setIdText(record, id);
    KeyStore::setKeyText(record, key);
    store.addKey(record);
}
}

// Each test builds its own SetupData with projects, buses and key store, so no init() or cleanup()
// is needed and nothing but the settings is shared.
class TestKeyCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { BackendHooks::setApplicationSettingsProvider([this] { return &m_settings; }); }
    void meterRules_data();
    void meterRules();
    void staleEntries();
    void removesAStaleEntry();
    void refusesWhatItCannotDo();

private:
    TaveloApplicationSettings m_settings;
};

void TestKeyCheck::meterRules_data()
{
    QTest::addColumn<bool>("whitelisted");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("keySet");
    QTest::addColumn<int>("read"); // 0 none, 1 decrypted, 3 not decryptable
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("store");
    QTest::addColumn<int>("kind"); // -1: no finding
    QTest::addColumn<int>("action");

    // Stands for both kind and action; meterRules() returns before it would compare the action.
    const int none = -1;
    QTest::newRow("encrypted without key, store has one") << true << true << false << 0 << "" << kStoreKey << int(KeyIssue::MissingKey) << int(KeyIssue::SetKey);
    // The finding stays, but without a store entry there is nothing to write, so no action is
    // offered.
    QTest::newRow("encrypted without key, store has none") << true << true << false << 0 << "" << "" << int(KeyIssue::MissingKey) << int(KeyIssue::NoAction);
    // The encrypted flag is off here; a message that was received but could not be decrypted is
    // enough to show that a key is needed.
    QTest::newRow("undecryptable read reveals the need") << true << false << false << 3 << "" << kStoreKey << int(KeyIssue::MissingKey) << int(KeyIssue::SetKey);
    QTest::newRow("not whitelisted needs nothing yet") << false << true << false << 0 << "" << kStoreKey << none << none;
    QTest::newRow("plain meter without key") << true << false << false << 1 << "" << "" << none << none;
    QTest::newRow("wrong key, store has another") << true << true << true << 3 << "" << kStoreKey << int(KeyIssue::WrongKey) << int(KeyIssue::SetKey);
    // The store's key is already on the gateway, in lower case, so setting it again would change
    // nothing and only a new read can help.
    QTest::newRow("wrong key, store's key written") << true << true << true << 3 << kStoreKey.toLower() << kStoreKey << int(KeyIssue::WrongKey) << int(KeyIssue::ReadAgain);
    QTest::newRow("wrong key, no store key") << true << true << true << 3 << "" << "" << int(KeyIssue::WrongKey) << int(KeyIssue::ReadAgain);
    // Reading works here, yet the two keys differ, so the finding is a mismatch and not a wrong
    // key.
    QTest::newRow("written key differs from store") << true << true << true << 1 << kOtherKey << kStoreKey << int(KeyIssue::KeyMismatch) << int(KeyIssue::SetKey);
    QTest::newRow("written key equals store, blanks and case") << true << true << true << 1 << "d842 3e79 3242 7176 a233 b7a7 6887 bb62" << kStoreKey << none << none;
    // A key is set but its text is not known, so there is nothing to compare with the store and no
    // mismatch may be claimed.
    QTest::newRow("gateway key unknown") << true << true << true << 1 << "" << kStoreKey << none << none;
}

void TestKeyCheck::meterRules()
{
    QFETCH(bool, whitelisted);
    QFETCH(bool, encrypted);
    QFETCH(bool, keySet);
    QFETCH(int, read);
    QFETCH(QString, written);
    QFETCH(QString, store);
    QFETCH(int, kind);
    QFETCH(int, action);

    SetupData setup;
    setup.createProject(QStringLiteral("Site"), QString());
    GuiMbus* bus = setup.projects().first()->mbus();
    // The entry fits the meter created below, so it is in use and adds no stale finding to the
    // counts checked at the end.
    if (!store.isEmpty())
        addKey(setup.keyStore(), QStringLiteral("DEF"), QStringLiteral("50010001"), store);
    GuiMeter* meter = bus->findOrCreateGateway(kGateway)->createMeter(kMeter);
    meter->setRadioScanListSlot(8);
    meter->setEncrypted(encrypted);
    meter->setWhiteListSlot(whitelisted ? 9 : 0);
    meter->setKeyIsSet(keySet);
    // Splits read into two flags: 0 gives no message, 1 a message that was decrypted, 3 a message
    // that was not.
    meter->setReceivedMessage(read != 0);
    meter->setCouldDecrypt(read == 1);
    // Left out for an empty text, which keeps the gateway's key unknown instead of setting an
    // empty one.
    if (!written.isEmpty())
        meter->key()->accept(written);

    KeyCheck check;
    check.setSetup(&setup);
    check.setBus(bus);
    if (kind < 0) {
        QCOMPARE(check.count(), 0);
        return;
    }
    QCOMPARE(check.count(), 1);
    const QModelIndex line = check.index(0);
    QCOMPARE(line.data(KeyCheck::KindRole).toInt(), kind);
    QCOMPARE(line.data(KeyCheck::ActionRole).toInt(), action);
    QCOMPARE(line.data(KeyCheck::MeterIdRole).toString(), QStringLiteral("50010001"));
    QCOMPARE(line.data(KeyCheck::GatewayIdRole).toString(), QStringLiteral("31400101"));
    // The line never carries a key.
    for (int role : check.roleNames().keys()) {
        const QString text = line.data(role).toString().toUpper();
        QVERIFY(!text.contains(kStoreKey.left(8)) && !text.contains(kOtherKey.left(8)));
    }
}

// The projects of a setup share one key store, so an entry is stale only when no meter in any of
// them uses it. The check looks at bus A but must still spare the entries that B needs.
void TestKeyCheck::staleEntries()
{
    SetupData setup;
    setup.createProject(QStringLiteral("A"), QString());
    setup.createProject(QStringLiteral("B"), QString());
    GuiMbus* a = setup.projects().at(0)->mbus();
    GuiMbus* b = setup.projects().at(1)->mbus();
    a->findOrCreateGateway(kGateway)->createMeter(kMeter);
    b->findOrCreateGateway(kGateway)->createMeter(0x0701044312345678ull); // ABC 12345678, other channel
    KeyStore& store = setup.keyStore();
    addKey(store, "DEF", "50010001", kStoreKey);  // used in A
    addKey(store, "ABC", "12345678", kStoreKey);  // used in B: not stale for A's check either
    addKey(store, "DEF", "50010002", kStoreKey);  // nobody
    addKey(store, "", "12345678", kStoreKey);     // id key used in B
    addKey(store, "", "87654321", kStoreKey);     // nobody
    // Counts as used by the DEF meter in A even though that meter also has an entry of its own.
    addKey(store, "DEF", "", kStoreKey);          // manufacturer in use
    addKey(store, "XYZ", "", kStoreKey);          // nobody

    KeyCheck check;
    check.setSetup(&setup);
    check.setBus(a);
    QStringList subjects;
    for (const KeyIssue& issue : check.issues()) {
        QCOMPARE(int(issue.kind), int(KeyIssue::StaleKey));
        QCOMPARE(int(issue.action), int(KeyIssue::RemoveKey));
        subjects << issue.subject;
    }
    // The subject is made of the parts the entry has: manufacturer and id, or the one that is
    // there. The meters themselves add no findings, as neither is whitelisted.
    QCOMPARE(subjects, (QStringList{"DEF 50010002", "87654321", "XYZ"}));
}

void TestKeyCheck::removesAStaleEntry()
{
    SetupData setup;
    setup.createProject(QStringLiteral("A"), QString());
    // The project has no meters, so both entries are stale. One names a device and one a
    // manufacturer, which lets the end of the test tell which was removed.
    addKey(setup.keyStore(), "DEF", "50010002", kStoreKey);
    addKey(setup.keyStore(), "XYZ", "", kStoreKey);
    KeyCheck check;
    check.setSetup(&setup);
    check.setBus(setup.projects().first()->mbus());
    QCOMPARE(check.count(), 2);
    // Created after setSetup() and setBus(), so only the signals of resolve() are counted.
    QSignalSpy count(&check, &KeyCheck::countChanged);
    QSignalSpy store(&check, &KeyCheck::keyStoreChanged);
    QVERIFY(check.resolve(0));
    QCOMPARE(check.count(), 1);
    QCOMPARE(count.count(), 1);
    QCOMPARE(store.count(), 1);
    QVERIFY(setup.keyStore().deviceKeys().empty());
    QCOMPARE(int(setup.keyStore().manufacturerKeys().size()), 1);
}

void TestKeyCheck::refusesWhatItCannotDo()
{
    SetupData setup;
    setup.createProject(QStringLiteral("A"), QString());
    GuiMbus* bus = setup.projects().first()->mbus();
    GuiMeter* meter = bus->findOrCreateGateway(kGateway)->createMeter(kMeter);
    meter->setRadioScanListSlot(8);
    meter->setEncrypted(true);
    meter->setWhiteListSlot(8);
    KeyCheck check;
    QSignalSpy busSpy(&check, &KeyCheck::busChanged);
    // The bus comes before the setup here, the other way round from the other tests. Either order
    // must work, with no findings until both are there.
    check.setBus(bus);
    check.setBus(bus);
    QCOMPARE(busSpy.count(), 1);
    QCOMPARE(check.count(), 0); // no setup yet
    check.setSetup(&setup);
    QCOMPARE(check.count(), 1);
    QCOMPARE(check.index(0).data(KeyCheck::ActionRole).toInt(), int(KeyIssue::NoAction));
    // Refused because the line has no action. With one line, 1 and -1 are out of range and must be
    // refused as well.
    QVERIFY(!check.resolve(0));
    QVERIFY(!check.resolve(1));
    QVERIFY(!check.resolve(-1));
    // The meter left the whitelist before the user pressed the button: nothing is sent and the
    // line goes.
    addKey(setup.keyStore(), "DEF", "50010001", kStoreKey);
    // The entry was added straight to the store, so the check is asked to look again before its
    // line can offer SetKey.
    check.refresh();
    QCOMPARE(check.index(0).data(KeyCheck::ActionRole).toInt(), int(KeyIssue::SetKey));
    meter->setWhiteListSlot(0);
    // The line still offers SetKey from the last refresh, so resolve() must look at the meter's
    // present state before it acts.
    QVERIFY(!check.resolve(0));
    // The store entry does not turn stale in its place, because the meter is still on the bus.
    QCOMPARE(check.count(), 0);
    // No key was put on the meter for writing.
    QVERIFY(!meter->key()->dirty());
}

QTEST_GUILESS_MAIN(TestKeyCheck)
#include "tst_keycheck.moc"
