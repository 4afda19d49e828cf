/*
 * Drives the application's main window with mouse and keys against a simulated bus line, then
 * checks the outcome in three places: what the window shows, what the backend objects hold and
 * what the simulator recorded. initTestCase starts the simulator, opens the configuration page on
 * its port and searches the line once; the test slots then work on that one window, bus and
 * simulator. Helpers carry the steps the tests share: search() types a filter and waits for it to
 * be applied, clickRow() selects a device, waitUntilQuiet() lets bus work finish and toastText()
 * takes the next message. cleanup() puts filter, language and dialogs back after a test, but
 * devices, stored keys and the simulator's lists keep their changes. The order in which the slots
 * are declared therefore matters.
 */
#include "UiTestSupport.h"

#include "app/BackendService.h"
#include "app/TaveloApplicationSettings.h"
#include "commissioning/KeyCheck.h"
#include "project/KeyStore.h"
#include "project/SetupData.h"
#include "sim/SimLine.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <QElapsedTimer>
#include <QQmlContext>
#include <QQuickWindow>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace sim;

// The configuration page against the simulated default building: three gateways and 45 meters
// on a pseudo-terminal, driven through the real main window and the real backend. The line is
// searched once; the tests then share the page in their order: those that delete on the
// gateways or run the automatic configuration come late, and the one that removes a gateway
// comes last.
class TestConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    // Qt Test runs the slots in the order declared here, and some of them count on it. For
    // example, commissioningDialogShowsCoverageAndKeys expects no key in the store for the meter
    // that lacks one, so it must stay ahead of keyCheckButtonsResolveTheirLines, which puts that
    // key in.
    void searchFiltersLaterAndTheCrossClearsIt();
    void whitelistedOnlyUnderlinesFilterUntilDiscard();
    void filterChipsShowAndRemoveEachFilter();
    void renamedMeterWaitsForApplyAndShowsItsNumber();
    void slotSevenIsNotOnTheWhitelist();
    void detailsRefuseOutOfRangeInput();
    void commissioningDialogShowsCoverageAndKeys();
    void keyCheckButtonsResolveTheirLines();
    void typedKeyIsProvenBeforeItIsStored();
    void whitelistAndKeyReachTheGateway();
    void selectedRowIsKeptInView();
    void discardShowsTheStoredValuesAgain();
    void meterTestSaysHowTheMeterAnswered();
    void statusLineShowsPortBaudAndState();
    void severalMetersWhitelistedWithOneConfirmation();
    void installationModeSaysHowItWent();
    // Qt Test calls the _data slot first and then runs deletesAskFirst once for each row it added.
    void deletesAskFirst_data();
    void deletesAskFirst();
    void clearingSignalStrengthsAsksFirst();
    void filteredWhitelistDeleteTakesOnlyWhatIsShown();
    void autoConfigurationKeepsDevicesAndSelection();
    void scanDisablesBusControlsAndDeleteOnlyToasts();

private:
    void openConfiguration();
    void findGateways();
    // Allows three minutes instead of the one minute waitUntilBusQuiet takes by default, since a
    // search of the line runs through here. A failing QVERIFY2 leaves only this helper: the
    // calling test goes on to its next statement, although it is already recorded as failed.
    void waitUntilQuiet() { QVERIFY2(m_ui->waitUntilBusQuiet(180000), "the bus never came to rest"); }
    QQuickItem* tree() const { return m_ui->item(QStringLiteral("deviceTree")); }
    // Runs in the scope of the tree item, which is why the expressions passed in can use the id
    // "tree" and the import "Tools". The item is looked up on each call, so no pointer to it is
    // kept between steps.
    QVariant onTree(const QString& expression) const { return UiSession::evaluateOn(tree(), expression); }
    // Where the row of a device is in the tree (y in tree coordinates), or -1.
    qreal rowY(const QString& id, const QString& parentId = QString()) const { return m_ui->treeRowY(id, parentId); }
    // Clicks the row of a device once the tree shows it; false if it never does.
    bool clickRow(const QString& id, const QString& parentId = QString());
    // Counts the top level of the tree's model, which holds the gateways left by the current
    // filter; meters are children of these rows and are not counted.
    int visibleGatewayRows() const { return onTree(QStringLiteral("tree.model.rowCount()")).toInt(); }
    void typeInto(const QString& objectName, const QString& text);
    // Types a search and waits until the filter has been applied to it.
    void search(const QString& text);
    // The text of the next toast; empty if none comes.
    QString toastText() const;
    void clearToast() const;
    // The question the shared confirmation dialog is asking. The text is read whether or not the
    // dialog is open, so tests wait for "opened" first.
    QString confirmationText() const { return m_ui->property(QStringLiteral("confirmDialog"), "description").toString(); }

    SimLine m_line;
    // The port name SimLine::start() returned. It is also the text the serial page and the status
    // line are expected to show.
    std::string m_port;
    std::unique_ptr<UiSession> m_ui;
    // Owned here. The QML context knows it only as the property "testBus" and does not take
    // ownership, so it has to live as long as the window that shows it; cleanupTestCase lets go of
    // the window first.
    std::unique_ptr<GuiMbus> m_bus;
};

// The order is simulator, timeouts, window, page, search: each step needs the one before it. If a
// check fails here, also inside the two helpers called last, Qt Test skips the test slots and goes
// straight to cleanupTestCase.
void TestConfiguration::initTestCase()
{
    // Has to come before the backend is first asked for, because it prepares the temporary home
    // folder, the settings and the message capture that the rest of the process works with.
    UiSession::initProcess();
    std::string error;
    QVERIFY2(m_line.loadDefaultScenario(&error), error.c_str());
    m_port = m_line.start();
    // An empty port name is how start() reports failure; the reason is then in lastError().
    QVERIFY2(!m_port.empty(), m_line.lastError().c_str());
    // Quick failures: the simulator answers at once.
    TaveloApplicationSettings* settings = BackendService::instance()->applicationSettings();
    settings->setReadTimeout(300);
    settings->setWriteTimeout(300);
    m_ui.reset(new UiSession());
    QVERIFY(m_ui->window());
    openConfiguration();
    findGateways();
}

// Takes things down in the reverse of their dependence: the window first, then the bus it shows,
// then the project data, and the simulator last, so that the line is still there while the others
// go. The warnings are fetched at the very end so that those raised during the teardown count too.
void TestConfiguration::cleanupTestCase()
{
    // There is no window if initTestCase stopped before creating it, for instance because the
    // simulator did not start; this slot runs even then.
    if (m_ui) {
        m_ui->evaluate(QStringLiteral("reset()"));
        m_ui->settle(200);
    }
    m_ui.reset();
    m_bus.reset();
    // The setup belongs to the process-wide BackendService rather than to this class, so the keys
    // the tests added would stay in it after the window is gone.
    BackendService::instance()->setup()->clear();
    m_line.stop();
    const QStringList warnings = UiSession::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

// Runs after each test and after each data row, also when one has failed halfway. The warnings are
// checked here so that a QML warning is charged to the test that raised it and not to a later one.
void TestConfiguration::cleanup()
{
    // The next test starts on the whole tree with no filter and no dialog, in English.
    m_ui->evaluate(QStringLiteral("mbus.filter.reset(); mbus.filter.search = ''; settings.language = 'en'"));
    // A test that stopped early may have left one of these open, and an open dialog would take the
    // next test's clicks. close() is called on the dialog itself, so no button has to be in reach.
    for (const char* dialog : {"filterDialog", "warningDialog", "addressDialog", "optionDialog", "commissioningDialog",
                               "confirmDialog", "keyCheckTypeDialog", "resultDialog", "autoConfigDialog"})
        QMetaObject::invokeMethod(m_ui->find(QLatin1String(dialog)), "close");
    // Compared with the bus's own count instead of the number 3, because the last test removes a
    // gateway: 3 rows are expected after the others and 2 after that one. The wait is needed since
    // the filter pass follows the reset with a delay.
    QTRY_COMPARE(visibleGatewayRows(), m_ui->evaluate(QStringLiteral("mbus.gatewaysCount()")).toInt());
    // A message left standing would be taken by the next test's toastText() as the answer to its
    // own command.
    clearToast();
    // A pass still pending must not land in the next test.
    m_ui->settle(400);
    const QStringList warnings = UiSession::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

// Goes the way of a user from the channel to its serial page and on to the configuration page.
// After each change of page it waits for the name first and then for "busy" to clear, so that the
// next click meets a page that has come to rest.
void TestConfiguration::openConfiguration()
{
    // A channel's bus of its own, opened the way the channel card opens one.
    m_bus.reset(new GuiMbus());
    // Port and baud are set before QML sees the bus, so the serial page starts out with them. The
    // 9600 appears again in the texts statusLineShowsPortBaudAndState expects.
    m_bus->setPort(QString::fromStdString(m_port));
    m_bus->setBaud(9600);
    // Gives the bus a name that the expression on the next line can use; evaluate() takes only
    // text, so a C++ object cannot be passed in directly.
    m_ui->engine()->rootContext()->setContextProperty(QStringLiteral("testBus"), m_bus.get());
    m_ui->evaluate(QStringLiteral("openChannel({ name: 'Haus 7', mbus: testBus })"));
    QTRY_COMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.pageName")).toString(), QStringLiteral("serial"));
    QTRY_VERIFY(!m_ui->evaluate(QStringLiteral("pages.busy")).toBool());
    // The simulated line is no port the system lists: the page offers it typed.
    QVERIFY(m_ui->evaluate(QStringLiteral("pages.currentItem.manual")).toBool());
    // Proves that the port went from the bus object into the field, since nothing has been typed
    // there.
    QCOMPARE(m_ui->property(QStringLiteral("serialManualField"), "text").toString(), QString::fromStdString(m_port));
    m_ui->click(m_ui->item(QStringLiteral("nextButton")));
    QTRY_COMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.pageName")).toString(), QStringLiteral("configuration"));
    QTRY_VERIFY(!m_ui->evaluate(QStringLiteral("pages.busy")).toBool());
    QVERIFY(tree());
}

// Fills the tree the way a user would, with the search button. The tests build on this one result,
// and several of them compare with the number 3, so a building with another count of gateways has
// to stop the run here.
void TestConfiguration::findGateways()
{
    m_ui->click(m_ui->item(QStringLiteral("rescanButton")));
    waitUntilQuiet();
    QCOMPARE(m_ui->evaluate(QStringLiteral("mbus.gatewaysCount()")).toInt(), 3);
}

// Polls for up to five seconds and returns whether it clicked. It reports by return value so that
// the caller's QVERIFY names the test line that failed, and because QVERIFY returns without a
// value and so has no place in a bool function. Without a parentId the row meant is a gateway;
// with one it is the meter below that gateway, which matters for meters heard by several gateways.
bool TestConfiguration::clickRow(const QString& id, const QString& parentId)
{
    // The row may still wait for the filter pass of a search just typed.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        const qreal y = rowY(id, parentId);
        // treeRowY gives -1 for a row that is not shown, so a row that exists but is scrolled out
        // of view is not clicked either. Callers search for the device first or bring the list to
        // its top.
        if (y > 0) {
            m_ui->clickAt(tree(), QPointF(60, y));
            return true;
        }
        // Keeps the event loop running between two looks; in a plain loop neither the filter pass
        // nor the layout of the rows could make progress.
        m_ui->settle(50);
    }
    return false;
}

// Clicks the field and types where the cursor then stands. What the field already holds is not
// removed: tests that want to replace it press Ctrl+A before typing.
void TestConfiguration::typeInto(const QString& objectName, const QString& text)
{
    QQuickItem* field = m_ui->item(objectName);
    QVERIFY2(field, qPrintable(objectName));
    m_ui->click(field);
    // Keys go to whichever item has the focus, so without this check the text could land in
    // another field and the test would fail much later with a misleading message.
    QVERIFY(field->hasActiveFocus());
    m_ui->type(text);
}

// Replaces the search text and returns only after the tree has been filtered by it. The text
// reaches mbus.filter.search at once while the rows follow later, so a test that looked at the
// tree right after typing would still see the old rows. Pass a text that is not empty: there is
// nothing to type for an empty one, and deletesAskFirst skips the call in that case.
void TestConfiguration::search(const QString& text)
{
    QObject* model = onTree(QStringLiteral("tree.model")).value<QObject*>();
    QVERIFY(model);
    // Must be read before typing. If the text is the one already set, no new pass is to be
    // expected, and waiting for one would end in a timeout.
    const bool changes = m_ui->evaluate(QStringLiteral("mbus.filter.search")).toString() != text;
    // Set up before the first key is sent, so that a pass running while the text is still being
    // typed is counted as well.
    QSignalSpy passes(model, SIGNAL(invalidated()));
    // With an empty text typeInto only clicks the field and checks its focus. Ctrl+A then selects
    // the old search, and the new text takes its place.
    typeInto(QStringLiteral("searchField"), QString());
    m_ui->key(Qt::Key_A, Qt::ControlModifier);
    m_ui->type(text);
    QCOMPARE(m_ui->evaluate(QStringLiteral("mbus.filter.search")).toString(), text);
    // The pass has run and the tree has placed its rows for it.
    if (changes)
        QTRY_VERIFY(passes.count() > 0);
    m_ui->settle();
}

// Waits up to a minute for a message, then takes it: the toast is cleared, so a second call waits
// for the next message and does not return the same one again. A timeout gives an empty string,
// which then fails the caller's comparison.
QString TestConfiguration::toastText() const
{
    const auto shown = [this]() { return m_ui->property(QStringLiteral("toastText"), "text").toString(); };
    // Both conditions are needed. clearToast() empties the text, so a toast that is still visible
    // while it closes does not count as a new message. qWaitFor keeps events running, without
    // which the command could not finish and no toast could appear.
    if (!QTest::qWaitFor([&]() { return m_ui->property(QStringLiteral("toast"), "visible").toBool() && !shown().isEmpty(); }, 60000))
        return QString();
    const QString text = shown();
    clearToast();
    return text;
}

// Closes the toast and also empties its text, because toastText() tells a new message from an old
// one by the text as well. It can be const since it changes QML objects and no member.
void TestConfiguration::clearToast() const
{
    QObject* toast = m_ui->find(QStringLiteral("toast"));
    QMetaObject::invokeMethod(toast, "close");
    toast->setProperty("text", QString());
}

// Follows one change all the way: ticked and typed in the details pane, applied, found in the
// simulated gateway's whitelist, and shown again as applied. Along the way it checks that a
// gateway can be closed and opened in the tree.
void TestConfiguration::whitelistAndKeyReachTheGateway()
{
    // One meter of the third gateway that it hears but does not forward yet; the second gateway
    // hears it too.
    const QString meterId = QStringLiteral("63030041");
    const QString gatewayId = QStringLiteral("31400103");
    search(meterId);
    QTRY_COMPARE(visibleGatewayRows(), 2);

    // Closed and opened again with a double click; the gateway remembers it.
    const QString gatewayExpanded = QStringLiteral("Tools.getBindingData(tree.model, tree.indexAt(40, %1)).expanded");
    // The rows are laid out a frame after the filter has been applied.
    m_ui->settle();
    qreal y = -1;
    // The assignment sits inside the condition so that y keeps the position found by the last try;
    // the double clicks and the look at "expanded" below use it. Closing a gateway hides only rows
    // below it, so its own y stays valid.
    QTRY_VERIFY((y = rowY(gatewayId)) > 0);
    QTRY_VERIFY(rowY(meterId, gatewayId) > 0);
    m_ui->doubleClickAt(tree(), QPointF(60, y));
    // -1 here means that the meter's row is gone because its gateway is closed. The filter still
    // lets the meter through, as the row coming back after the second double click shows.
    QTRY_COMPARE(rowY(meterId, gatewayId), -1.0);
    QCOMPARE(onTree(gatewayExpanded.arg(y)).toBool(), false);
    m_ui->doubleClickAt(tree(), QPointF(60, y));
    QTRY_VERIFY(rowY(meterId, gatewayId) > 0);
    QCOMPARE(onTree(gatewayExpanded.arg(y)).toBool(), true);

    QVERIFY(clickRow(meterId, gatewayId));
    // The details pane must show the meter that was clicked, and as a meter: the row right above
    // it belongs to a gateway, which gets other fields.
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice.id")).toString(), meterId);
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice.deviceType")).toString(), QStringLiteral("meter"));

    m_ui->click(m_ui->item(QStringLiteral("detailsGeneralTab")));
    m_ui->click(m_ui->item(QStringLiteral("detailsWhitelistBox")));
    // Ticking the box only marks it as changed. The gateway is not told until Apply is clicked.
    QVERIFY(m_ui->property(QStringLiteral("detailsWhitelistBox"), "dirty").toBool());
    // Pairs with blanks, as installers copy them from delivery notes.
    typeInto(QStringLiteral("detailsKeyField"), QStringLiteral("70 B9 85 14 AA 0A DC B1 3B B5 62 AD 26 A7 EA 57"));
    QVERIFY(m_ui->property(QStringLiteral("detailsKeyField"), "dirty").toBool());
    // The hint appears for a key that cannot be used; hidden, it shows that the 16 pairs were
    // accepted in spite of the blanks between them.
    QVERIFY(!m_ui->item(QStringLiteral("detailsKeyHint"))->isVisible());
    m_ui->click(m_ui->item(QStringLiteral("detailsApplyButton")));
    waitUntilQuiet();

    // Asks the simulator and not the window, so the check below holds for what really arrived over
    // the line. The same copy of the gateway supplies both ends of the search range.
    const std::optional<SimGateway> gateway = m_line.gateway(simGatewayAddress(31400103, 0x03));
    QVERIFY(gateway);
    const auto entry = std::find_if(gateway->whitelist.begin(), gateway->whitelist.end(), [](const SimWhitelistEntry& e) {
        return simIdText(e.address) == "63030041";
    });
    QVERIFY2(entry != gateway->whitelist.end(), "the gateway has no whitelist entry for the meter");
    QVERIFY(entry->hasKey);
    // The bytes stand in the order in which the pairs were typed: the first pair is element 0 and
    // the last one element 15. Comparing whole arrays would also catch a key written in reverse.
    const std::array<std::uint8_t, 16> expected = {0x70, 0xB9, 0x85, 0x14, 0xAA, 0x0A, 0xDC, 0xB1,
                                                   0x3B, 0xB5, 0x62, 0xAD, 0x26, 0xA7, 0xEA, 0x57};
    QVERIFY(entry->key == expected);

    // The pane shows the applied state, and a message says what reached the gateway.
    QCOMPARE(toastText(), QStringLiteral("Meter 63030041 on receiver 31400103: whitelisted, key written and confirmed"));
    QTRY_VERIFY(!m_ui->property(QStringLiteral("detailsWhitelistBox"), "dirty").toBool());
    QTRY_VERIFY(!m_ui->property(QStringLiteral("detailsKeyField"), "dirty").toBool());
    // Slots below 8 do not count as whitelist entries, see slotSevenIsNotOnTheWhitelist, so a
    // number from 8 upwards means the meter now has an entry of its own.
    QVERIFY(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice.whiteListSlot")).toInt() >= 8);
}

void TestConfiguration::selectedRowIsKeptInView()
{
    // The last meter of the last gateway lies below the fold of the opened tree.
    onTree(QStringLiteral("tree.setAllExpanded(true)"));
    // An expression that returns the device in the last row below the last gateway. With three
    // gateways g is index(2, 0), and the meter is the child at rowCount(g) - 1. It is kept as text
    // so that it can be used twice, once with ".id" appended and once as the argument of
    // selectDevice().
    const QString lastMeter = QStringLiteral("(function() { var g = tree.model.index(tree.model.rowCount() - 1, 0);"
                                             " return Tools.getBindingData(tree.model, tree.model.index(tree.model.rowCount(g) - 1, 0, g)) })()");
    const QString gatewayId = QStringLiteral("31400103");
    const QString meterId = onTree(lastMeter + QStringLiteral(".id")).toString();
    QVERIFY(!meterId.isEmpty());
    onTree(QStringLiteral("tree.__listView.positionViewAtBeginning()"));
    // Shows that the row really is out of view at the start. Without this, a view tall enough for
    // the whole tree would pass the checks below without any scrolling.
    QCOMPARE(rowY(meterId, gatewayId), -1.0);

    // Chosen from outside the view: scrolled to and shown.
    onTree(QStringLiteral("tree.selectDevice(%1)").arg(lastMeter));
    QTRY_VERIFY(rowY(meterId, gatewayId) > 0);
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice.id")).toString(), meterId);

    // Scrolled away, then a filter pass: the selection comes back into view.
    onTree(QStringLiteral("tree.__listView.positionViewAtBeginning()"));
    QCOMPARE(rowY(meterId, gatewayId), -1.0);
    // A single blank differs from the empty search, so a filter pass runs, yet the selected meter
    // is expected to stay in the tree. That leaves the pass itself as the only reason for the row
    // to come back into view.
    search(QStringLiteral(" "));
    QTRY_VERIFY(rowY(meterId, gatewayId) > 0);

    // The next test starts at the top with nothing chosen.
    onTree(QStringLiteral("tree.selection.clear(); tree.__listView.positionViewAtBeginning()"));
}

// Tells apart two things the pane deals with: the value being edited and the value last applied.
// Input that cannot be used never becomes the edited value, and Discard returns both fields to the
// applied one.
void TestConfiguration::discardShowsTheStoredValuesAgain()
{
    search(QStringLiteral("70010003"));
    QTRY_COMPARE(visibleGatewayRows(), 1);
    QVERIFY(clickRow(QStringLiteral("70010003"), QStringLiteral("31400101")));
    m_ui->click(m_ui->item(QStringLiteral("detailsGeneralTab")));
    // Read before anything is typed, so that it can serve as the reference for both uses of
    // Discard below.
    const QString storedKey = m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice.key.value")).toString();

    // A key one digit short and an address out of range are never taken; Discard drops them.
    typeInto(QStringLiteral("detailsKeyField"), QStringLiteral("00112233445566778899AABBCCDDEEF"));
    // The key above has 31 of the 32 digits needed, and 999 is beyond 250, the highest address
    // that detailsRefuseOutOfRangeInput sees accepted. Each field must show its own hint.
    typeInto(QStringLiteral("detailsPrimaryField"), QStringLiteral("999"));
    QVERIFY(m_ui->item(QStringLiteral("detailsKeyHint"))->isVisible());
    QVERIFY(m_ui->item(QStringLiteral("detailsPrimaryHint"))->isVisible());
    QVERIFY(!m_ui->item(QStringLiteral("detailsApplyButton"))->isEnabled());
    m_ui->click(m_ui->item(QStringLiteral("detailsDiscardButton")));
    QCOMPARE(m_ui->property(QStringLiteral("detailsKeyField"), "text").toString(), storedKey);
    QCOMPARE(m_ui->property(QStringLiteral("detailsPrimaryField"), "text").toString(),
             m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice.primaryId.value")).toString());
    QVERIFY(!m_ui->item(QStringLiteral("detailsKeyHint"))->isVisible());
    QVERIFY(!m_ui->item(QStringLiteral("detailsPrimaryHint"))->isVisible());
    QVERIFY(m_ui->item(QStringLiteral("detailsApplyButton"))->isEnabled());

    // The field follows the stored key again.
    m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice.key.value = '000102030405060708090A0B0C0D0E0F'"));
    // Changed from outside without touching the field: typing and discarding must not have cut the
    // link between the field and the device's value. The new value still counts as an edit, so
    // Discard takes it back as well.
    QCOMPARE(m_ui->property(QStringLiteral("detailsKeyField"), "text").toString(), QStringLiteral("000102030405060708090A0B0C0D0E0F"));
    m_ui->click(m_ui->item(QStringLiteral("detailsDiscardButton")));
    QCOMPARE(m_ui->property(QStringLiteral("detailsKeyField"), "text").toString(), storedKey);
}

// Reads one meter and then all meters of its gateway, checking the message and the status tab. The
// first part expects a meter that has not been read yet, so no earlier test may read 70010003.
void TestConfiguration::meterTestSaysHowTheMeterAnswered()
{
    search(QStringLiteral("70010003"));
    QTRY_COMPARE(visibleGatewayRows(), 1);
    QVERIFY(clickRow(QStringLiteral("70010003"), QStringLiteral("31400101")));
    // Before any reading: no message, and no age either (not "0 seconds ago").
    m_ui->click(m_ui->item(QStringLiteral("detailsStatusTab")));
    QCOMPARE(m_ui->property(QStringLiteral("statusDataText"), "text").toString(),
             QStringLiteral("No message was received, please wait and refresh."));
    QCOMPARE(m_ui->property(QStringLiteral("statusAge"), "text").toString(), QStringLiteral("unknown"));
    // The tree's column for the age must stay empty as well, while the status tab says "unknown".
    QCOMPARE(onTree(QStringLiteral("tree.cellText(tree.selectedDevice, 4)")).toString(), QString());

    m_ui->click(m_ui->item(QStringLiteral("detailsCommandsTab")));
    m_ui->click(m_ui->item(QStringLiteral("commandTestMeterButton")));
    // The toast is awaited first, as it comes with the answer; the bus may have more to do after
    // it, so waitUntilQuiet() follows before the status tab is read.
    QCOMPARE(toastText(), QStringLiteral("Meter 70010003 answered with data."));
    waitUntilQuiet();
    m_ui->click(m_ui->item(QStringLiteral("detailsStatusTab")));
    QCOMPARE(m_ui->property(QStringLiteral("statusDataText"), "text").toString(), QStringLiteral("Data was received and decoded."));
    // The number of seconds depends on how fast the test runs, so only the end of the text is
    // fixed.
    QVERIFY2(m_ui->property(QStringLiteral("statusAge"), "text").toString().endsWith(QStringLiteral(" seconds ago")),
             qPrintable(m_ui->property(QStringLiteral("statusAge"), "text").toString()));

    // All meters of the gateway: one message with the count of each answer.
    QVERIFY(clickRow(QStringLiteral("31400101")));
    m_ui->click(m_ui->item(QStringLiteral("detailsCommandsTab")));
    m_ui->click(m_ui->item(QStringLiteral("commandTestButton")));
    const QString summary = toastText();
    // How many meters answered in which way depends on the building, so only the fixed parts of
    // the sentence are compared.
    QVERIFY2(summary.startsWith(QStringLiteral("Receiver 31400101: ")) && summary.contains(QStringLiteral(" meters tested: ")),
             qPrintable(summary));
    waitUntilQuiet();
    // The chosen tab carries over to the next device and cleanup() does not reset it. Going back
    // to the general tab gives the following tests their usual start.
    m_ui->click(m_ui->item(QStringLiteral("detailsGeneralTab")));
}

// Takes the status line through its states in order: connected, busy, link error, and connected
// again. The simulator's failure switch produces the error, so the text and the "failing" flag are
// checked against a cause that is known.
void TestConfiguration::statusLineShowsPortBaudAndState()
{
    QQuickItem* status = m_ui->item(QStringLiteral("connectionStatusText"));
    QVERIFY(status);
    const QString port = QString::fromStdString(m_port);
    const auto red = [status]() { return status->property("failing").toBool(); };
    QCOMPARE(status->property("text").toString(), port + QStringLiteral(" at 9600 baud: connected"));
    QVERIFY(!red());

    m_ui->click(m_ui->item(QStringLiteral("refreshGatewaysButton")));
    // The busy text exists only while the refresh runs. QTRY_COMPARE looks again and again and
    // succeeds at the first match, so it need not last until the end.
    QTRY_COMPARE(status->property("text").toString(),
                 port + QStringLiteral(" at 9600 baud: busy – Reading the gateways and their lists…"));
    waitUntilQuiet();

    // A gateway that stops answering: a link error, red until an exchange succeeds again.
    m_line.setDeviceFailure(sim::simGatewayAddress(31400102, 0x02), {sim::SimFailureKind::NoAnswer});
    m_ui->click(m_ui->item(QStringLiteral("refreshGatewaysButton")));
    QTRY_VERIFY(m_ui->property(QStringLiteral("busErrorDialog"), "opened").toBool());
    QTRY_COMPARE(status->property("text").toString(), port + QStringLiteral(" at 9600 baud: link error – the last exchange failed"));
    QVERIFY(red());
    m_ui->evaluate(QStringLiteral("settings.language = 'de'"));
    // Compared without waiting and without a new exchange: the text must follow the language by
    // itself and not only when the state of the line next changes.
    QCOMPARE(status->property("text").toString(),
             port + QStringLiteral(" mit 9600 Baud: Verbindungsfehler – der letzte Austausch schlug fehl"));
    m_ui->evaluate(QStringLiteral("settings.language = 'en'"));
    m_line.clearFailures();
    // cleanup() does not close this dialog, so the test has to do it before it goes on clicking.
    m_ui->click(m_ui->item(QStringLiteral("busErrorCloseButton")));
    waitUntilQuiet();
    // The gateway would answer again by now, but no exchange has tried it. The line reports the
    // outcome of the last exchange, so it stays red until the refresh below succeeds.
    QVERIFY(red());
    m_ui->click(m_ui->item(QStringLiteral("refreshGatewaysButton")));
    waitUntilQuiet();
    QTRY_VERIFY(!red());
    QCOMPARE(status->property("text").toString(), port + QStringLiteral(" at 9600 baud: connected"));
}

// Each row names a gateway, the button to press, a search to type first (empty for none), the
// expected question and the counts that go into it. The names in "counts" are keys of the map that
// the device's deletePreview() returns.
void TestConfiguration::deletesAskFirst_data()
{
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("question"); // %1, %2 ... the gateway's counts, in this order
    QTest::addColumn<QStringList>("counts");
    QTest::newRow("whitelist") << "31400102" << "commandWhitelistDeleteButton" << ""
                               << "Delete all %1 entries of the whitelist of receiver 31400102, with the keys stored in them?"
                               << QStringList{"whitelistTotal"};
    // Same button as in the row above, but under a search. The question must then name two
    // numbers, the entries shown and the entries in total, because only those shown would be
    // deleted.
    QTest::newRow("filtered whitelist") << "31400102" << "commandWhitelistDeleteButton" << "DEF"
                                        << "Delete %1 of %2 entries, those shown by the filter, from the whitelist of receiver 31400102"
                                        << QStringList{"whitelist", "whitelistTotal"};
    QTest::newRow("radio scan list") << "31400101" << "commandRslDeleteButton" << ""
                                     << "Delete the radio scan list of receiver 31400101 (%1 entries)?"
                                     << QStringList{"radioScanList"};
    // Searched for, so that the gateway is in view; all its meters go whatever the filter shows.
    QTest::newRow("all meters") << "31400103" << "commandDeleteAllMetersButton" << "31400103"
                                << "Delete all meters of receiver 31400103: its whitelist (%1 entries, with their keys), "
                                   "its radio scan list (%2 entries) and the %3 meters in the tree?"
                                << QStringList{"whitelistTotal", "radioScanList", "meters"};
}

// Asks for each kind of delete twice, in English and in German, and cancels both times. That
// nothing was deleted is checked in the simulator's journal, which has to stay empty from its
// clearing to the end of the test.
void TestConfiguration::deletesAskFirst()
{
    QFETCH(QString, gateway);
    QFETCH(QString, button);
    QFETCH(QString, search);
    QFETCH(QString, question);
    QFETCH(QStringList, counts);
    // The column's variable hides the method of the same name, hence this->search in the call.
    if (!search.isEmpty())
        this->search(search);
    QVERIFY(clickRow(gateway));
    QVariantMap preview;
    // The expected numbers come from the device itself at this moment, so the row stays right when
    // earlier tests have added entries to a whitelist.
    QMetaObject::invokeMethod(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice")).value<QObject*>(),
                              "deletePreview", Q_RETURN_ARG(QVariantMap, preview));
    // Each arg() fills the lowest marker that is left, so the order in "counts" decides which
    // number goes where. With counts of 2 and 5, "Delete %1 of %2 entries" becomes "Delete 2 of %2
    // entries" and then "Delete 2 of 5 entries".
    for (const QString& count : counts)
        question = question.arg(preview.value(count).toInt());
    // With nothing to delete, the question and the silent line after Cancel would prove little.
    QVERIFY(preview.value(counts.first()).toInt() > 0);
    m_line.clearJournal();

    m_ui->click(m_ui->item(QStringLiteral("detailsCommandsTab")));
    m_ui->click(m_ui->item(button));
    QTRY_VERIFY(m_ui->property(QStringLiteral("confirmDialog"), "opened").toBool());
    // Only the beginning is compared; the dialog may add more text after the question.
    QVERIFY2(confirmationText().startsWith(question), qPrintable(confirmationText()));
    // Cancel is the default: Return takes it, and nothing reaches the line.
    QVERIFY(m_ui->item(QStringLiteral("confirmCancelButton"))->hasActiveFocus());
    m_ui->key(Qt::Key_Return);
    QTRY_VERIFY(!m_ui->property(QStringLiteral("confirmDialog"), "visible").toBool());
    // Gives a command that was started in spite of the Cancel time to show up, in the bus state or
    // in the journal, before both are checked.
    m_ui->settle(300);
    QVERIFY(m_ui->evaluate(QStringLiteral("mbus.idle")).toBool());
    QVERIFY(m_line.journal().empty());

    // In German too.
    m_ui->evaluate(QStringLiteral("settings.language = 'de'"));
    m_ui->click(m_ui->item(button));
    QTRY_VERIFY(m_ui->property(QStringLiteral("confirmDialog"), "opened").toBool());
    QVERIFY2(confirmationText().contains(gateway), qPrintable(confirmationText()));
    // The gateway's number is the same in both languages, so this is the line that tells a
    // translated question from the English one.
    QVERIFY(!confirmationText().startsWith(QStringLiteral("Delete")));
    m_ui->click(m_ui->item(QStringLiteral("confirmCancelButton")));
    // The journal was last cleared before the first question, so this covers both cancelled
    // dialogs.
    QVERIFY(m_line.journal().empty());
    m_ui->click(m_ui->item(QStringLiteral("detailsGeneralTab")));
}

// The same promise for the button inside the automatic configuration: it asks first, and Cancel
// sends nothing. The expected text names 3 receivers, so the test has to run while all three
// gateways are still in the tree. The configuration dialog itself stays open and is closed by
// cleanup().
void TestConfiguration::clearingSignalStrengthsAsksFirst()
{
    m_line.clearJournal();
    m_ui->click(m_ui->item(QStringLiteral("autoConfigureButton")));
    QTRY_VERIFY(m_ui->property(QStringLiteral("autoConfigDialog"), "opened").toBool());
    m_ui->click(m_ui->item(QStringLiteral("autoConfigClearRssiButton")));
    QTRY_VERIFY(m_ui->property(QStringLiteral("confirmDialog"), "opened").toBool());
    QVERIFY2(confirmationText().startsWith(QStringLiteral("Delete the radio scan lists of all 3 receivers?")),
             qPrintable(confirmationText()));
    m_ui->click(m_ui->item(QStringLiteral("confirmCancelButton")));
    QTRY_VERIFY(!m_ui->property(QStringLiteral("confirmDialog"), "visible").toBool());
    m_ui->settle(300);
    QVERIFY(m_line.journal().empty());
}

// The counterpart to deletesAskFirst: here the question is accepted. The whitelist is compared
// before and after in the simulator, so that an entry lost besides the one shown would be noticed.
void TestConfiguration::filteredWhitelistDeleteTakesOnlyWhatIsShown()
{
    // One whitelisted heat meter of the second gateway, found by its number.
    const sim::SimAddress gatewayAddress = sim::simGatewayAddress(31400102, 0x02);
    // A copy taken before the delete; the later copy is measured against it.
    const std::vector<sim::SimWhitelistEntry> before = m_line.gateway(gatewayAddress)->whitelist;
    // With a single entry, a delete of the whole list could not be told from a delete of the one
    // shown.
    QVERIFY(before.size() >= 2);
    // Searching for the number of the last entry leaves one meter visible below the gateway, so
    // the question must speak of 1 entry out of before.size().
    const QString meterId = QString::fromStdString(sim::simIdText(before.back().address));
    search(meterId);
    QVERIFY(clickRow(QStringLiteral("31400102")));
    m_ui->click(m_ui->item(QStringLiteral("detailsCommandsTab")));
    m_ui->click(m_ui->item(QStringLiteral("commandWhitelistDeleteButton")));
    QTRY_VERIFY(m_ui->property(QStringLiteral("confirmDialog"), "opened").toBool());
    QVERIFY2(confirmationText().startsWith(QStringLiteral("Delete 1 of %1 entries, those shown by the filter").arg(before.size())),
             qPrintable(confirmationText()));
    m_ui->click(m_ui->item(QStringLiteral("confirmAcceptButton")));
    // Here the second number is the count of entries that were to be deleted, not the length of
    // the whitelist as in the question: one was shown and one has gone.
    QCOMPARE(toastText(), QStringLiteral("1 of 1 entries deleted from the whitelist of receiver 31400102."));
    waitUntilQuiet();
    const std::vector<sim::SimWhitelistEntry> after = m_line.gateway(gatewayAddress)->whitelist;
    QCOMPARE(after.size(), before.size() - 1);
    // The size alone would also fit if a wrong entry had been deleted, so the address is checked
    // too.
    for (const sim::SimWhitelistEntry& entry : after)
        QVERIFY(entry.address != before.back().address);
    m_ui->click(m_ui->item(QStringLiteral("detailsGeneralTab")));
}

// Takes the automatic configuration through its phases, plan, run and result, with one row of the
// plan unticked. It checks that planning writes nothing, that the unticked meter is left alone,
// and that the selected meter cannot be removed during the run.
void TestConfiguration::autoConfigurationKeepsDevicesAndSelection()
{
    search(QStringLiteral("70010003"));
    QTRY_COMPARE(visibleGatewayRows(), 1);
    QVERIFY(clickRow(QStringLiteral("70010003"), QStringLiteral("31400101")));
    // Kept as a pointer and compared as one later on: the run must keep the very same device
    // object, not replace it with a new one that has the same number.
    QObject* meter = m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice")).value<QObject*>();
    QVERIFY(meter);

    // The plan comes first and writes nothing.
    m_ui->click(m_ui->item(QStringLiteral("autoConfigureButton")));
    QTRY_VERIFY(m_ui->property(QStringLiteral("autoConfigDialog"), "opened").toBool());
    m_line.clearJournal();
    m_ui->click(m_ui->item(QStringLiteral("autoConfigPlanButton")));
    QTRY_COMPARE_WITH_TIMEOUT(m_ui->property(QStringLiteral("autoConfigDialog"), "phase").toString(), QStringLiteral("plan"),
                              180000);
    // Planning may read from the gateways, so the journal need not be empty; only an event that
    // speaks of a whitelist entry counts as a write.
    for (const sim::SimJournalEvent& event : m_line.journal())
        QVERIFY2(event.effect.find("whitelist entry") == std::string::npos, event.toString().c_str());
    const QVariantList rows = m_ui->property(QStringLiteral("autoConfigDialog"), "plan").toMap().value(QStringLiteral("rows")).toList();
    QVERIFY(rows.size() > 2);
    // The row to be unticked must be one that would write. Otherwise leaving it out would change
    // nothing, and the checks after the run would pass for no reason.
    QVERIFY(rows.first().toMap().value(QStringLiteral("writes")).toBool());
    const QString unticked = rows.first().toMap().value(QStringLiteral("meter")).toString();
    const QString summary = m_ui->property(QStringLiteral("autoConfigSummary"), "text").toString();
    QVERIFY2(summary.contains(QStringLiteral(" to add, ")), qPrintable(summary));

    // The first row stays as it is.
    // The dialog has grown to the table's size before the row is clicked.
    QTRY_VERIFY(m_ui->item(QStringLiteral("autoConfigTick0")) && m_ui->item(QStringLiteral("autoConfigTick0"))->isVisible());
    m_ui->settle(300);
    m_ui->click(m_ui->item(QStringLiteral("autoConfigTick0")));
    QVERIFY(!m_ui->property(QStringLiteral("autoConfigTick0"), "checked").toBool());
    m_ui->click(m_ui->item(QStringLiteral("autoConfigApplyButton")));
    QTRY_VERIFY(m_ui->evaluate(QStringLiteral("mbus.autoConfigRunning")).toBool());

    // Removing waits for the run: said so, and the meter and its selection stay.
    tree()->forceActiveFocus();
    // The keys had been going to the dialog, so the tree was given the focus first; otherwise
    // Delete would not reach it.
    m_ui->key(Qt::Key_Delete);
    QCOMPARE(toastText(), QStringLiteral("This must wait until the automatic configuration has ended."));
    // Both holders of the selection are checked, the details pane and the tree, since each could
    // lose the meter on its own.
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice")).value<QObject*>(), meter);
    QCOMPARE(onTree(QStringLiteral("tree.selectedDevice")).value<QObject*>(), meter);

    QTRY_COMPARE_WITH_TIMEOUT(m_ui->property(QStringLiteral("autoConfigDialog"), "phase").toString(), QStringLiteral("result"),
                              180000);
    QTRY_VERIFY(!m_ui->evaluate(QStringLiteral("mbus.autoConfigRunning")).toBool());
    const QVariantList results = m_ui->property(QStringLiteral("autoConfigDialog"), "plan").toMap().value(QStringLiteral("results")).toList();
    // The first result belongs to the first row of the plan and gives the tick that was taken away
    // as the reason why nothing was written.
    QCOMPARE(results.first().toMap().value(QStringLiteral("why")).toString(), QStringLiteral("unticked"));
    // The journal was last cleared before the plan, so it covers the planning and the run. An
    // event fails the test only if it names the unticked meter and also contains "added"; other
    // mentions of that meter, such as a read, are allowed.
    for (const sim::SimJournalEvent& event : m_line.journal())
        QVERIFY2(event.effect.find(unticked.toStdString()) == std::string::npos || event.effect.find("added") == std::string::npos,
                 event.toString().c_str());
    const QString done = m_ui->property(QStringLiteral("autoConfigSummary"), "text").toString();
    // The 1 is the unticked row. How many were done depends on the building, so that number is
    // left open.
    QVERIFY2(done.contains(QStringLiteral(" done, 0 failed, 1 not written")), qPrintable(done));
    m_ui->click(m_ui->item(QStringLiteral("autoConfigCloseButton")));
    waitUntilQuiet();
}

// Selects three meters with Ctrl, starts the action from the context menu and confirms once. The
// outcome is then looked up in the simulated gateway. It changes the whitelist for good, and later
// tests take their counts from the current list.
void TestConfiguration::severalMetersWhitelistedWithOneConfirmation()
{
    const QString gatewayId = QStringLiteral("31400102");
    search(gatewayId);
    QTRY_COMPARE(visibleGatewayRows(), 1);
    // The first three meters the gateway hears but does not forward.
    const QStringList ids = onTree(QStringLiteral(
        "(function() { var gi = tree.model.index(0, 0); var ids = [];"
        " for (var m = 0; m < tree.model.rowCount(gi) && ids.length < 3; ++m) {"
        "  var d = Tools.getBindingData(tree.model, tree.model.index(m, 0, gi));"
        "  if (!Tools.isInWhitelist(d)) ids.push(d.id) } return ids })()")).toStringList();
    // The expression stops at three finds, so a smaller number means the gateway has too few
    // meters that are not whitelisted, and the clicks below would have nothing to aim at.
    QCOMPARE(ids.size(), 3);
    // From the top of the list, with nothing selected yet.
    onTree(QStringLiteral("tree.selection.clear(); tree.__listView.positionViewAtBeginning()"));
    QVERIFY(clickRow(ids.at(0), gatewayId));
    for (int i = 1; i < 3; ++i) {
        // Not done with clickRow(), because a plain click would replace the selection. Ctrl adds
        // the row to it, and the three rows must all be in view.
        const qreal y = rowY(ids.at(i), gatewayId);
        QVERIFY(y > 0);
        m_ui->clickAt(tree(), QPointF(60, y), Qt::LeftButton, Qt::ControlModifier);
    }
    QCOMPARE(onTree(QStringLiteral("tree.selectedMeterCount")).toInt(), 3);
    QVERIFY(m_ui->item(QStringLiteral("multiSelectionNote"))->isVisible());

    // A right-click on one of them offers the actions on all three, asked once.
    m_ui->clickAt(tree(), QPointF(60, rowY(ids.at(1), gatewayId)), Qt::RightButton);
    QTRY_VERIFY(m_ui->find(QStringLiteral("batchContextMenu"))->property("opened").toBool());
    // A right-click on a row that is already selected must not shrink the selection to that row,
    // or the menu would act on one meter only.
    QCOMPARE(onTree(QStringLiteral("tree.selectedMeterCount")).toInt(), 3);
    QQuickItem* whitelistItem = m_ui->item(QStringLiteral("batchWhitelistItem"));
    QCOMPARE(whitelistItem->property("text").toString(), QStringLiteral("Whitelist 3 Meters"));
    m_ui->click(whitelistItem);
    QTRY_VERIFY(m_ui->property(QStringLiteral("confirmDialog"), "opened").toBool());
    for (const QString& id : ids)
        QVERIFY2(confirmationText().contains(id), qPrintable(confirmationText()));
    m_ui->click(m_ui->item(QStringLiteral("confirmAcceptButton")));
    // The dash after "Not whitelisted:" stands for an empty list: with 3 of 3 written there is no
    // meter to name.
    QCOMPARE(toastText(), QStringLiteral("Whitelisted 3 of 3 meters. Not whitelisted: \u2013"));
    waitUntilQuiet();
    QVERIFY(!m_ui->property(QStringLiteral("confirmDialog"), "visible").toBool());

    const std::optional<SimGateway> gateway = m_line.gateway(simGatewayAddress(31400102, 0x02));
    QVERIFY(gateway);
    for (const QString& id : ids) {
        // Compared as text, because the tree supplies the numbers as strings while the simulator
        // holds an address.
        const bool listed = std::any_of(gateway->whitelist.begin(), gateway->whitelist.end(), [&id](const SimWhitelistEntry& e) {
            return QString::fromStdString(simIdText(e.address)) == id;
        });
        QVERIFY2(listed, qPrintable(id + QStringLiteral(" is not on the gateway's whitelist")));
    }
}

// Sends the command to one gateway and checks that the message names it and says what to do next.
void TestConfiguration::installationModeSaysHowItWent()
{
    search(QStringLiteral("31400101"));
    QVERIFY(clickRow(QStringLiteral("31400101")));
    m_ui->click(m_ui->item(QStringLiteral("detailsCommandsTab")));
    QVERIFY(m_ui->item(QStringLiteral("installationModeText"))->isVisible());
    m_ui->click(m_ui->item(QStringLiteral("commandInstallationModeButton")));
    QCOMPARE(toastText(), QStringLiteral("31400101 is in installation mode; refresh its radio scan list in a few seconds."));
    waitUntilQuiet();
}

// Has two parts: while a search runs, the controls are locked and Delete only explains itself;
// after the abort, Delete asks and then removes the gateway. It leaves two gateways behind, which
// is why it has to be the last slot.
void TestConfiguration::scanDisablesBusControlsAndDeleteOnlyToasts()
{
    // No search is needed here: cleanup() left the whole tree, and the first gateway is in view.
    QVERIFY(clickRow(QStringLiteral("31400101")));
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice.id")).toString(), QStringLiteral("31400101"));
    QVERIFY(m_ui->item(QStringLiteral("detailsApplyButton"))->isEnabled());

    m_ui->click(m_ui->item(QStringLiteral("rescanButton")));
    QTRY_VERIFY(!m_ui->evaluate(QStringLiteral("mbus.idle")).toBool());
    // Covers the toolbar, the details pane and the entries of menus that are closed at this time;
    // their enabled state can be read without opening them.
    for (const char* control : {"rescanButton", "refreshGatewaysButton", "autoConfigureButton", "detailsApplyButton",
                                "detailsDiscardButton", "generalRescanItem", "generalAddGatewayItem",
                                "contextRefreshItem", "contextRemoveItem", "contextTestMeterItem"}) {
        QQuickItem* item = m_ui->item(QLatin1String(control));
        // Reported by name, so that a renamed control shows up as missing and does not end in a
        // null pointer on the next line.
        QVERIFY2(item, control);
        QVERIFY2(!item->isEnabled(), control);
    }
    QVERIFY(m_ui->item(QStringLiteral("abortButton"))->isEnabled());
    QVERIFY(m_ui->property(QStringLiteral("busyIndicator"), "running").toBool());
    QVERIFY(m_ui->item(QStringLiteral("busStatusText"))->isVisible());
    // The search's progress: what it probes, how far it has come, what it found.
    QTRY_VERIFY(m_ui->item(QStringLiteral("busProgressBar"))->isVisible());
    const QString status = m_ui->property(QStringLiteral("busStatusText"), "text").toString();
    QVERIFY2(status.startsWith(QStringLiteral("Searching ")) && status.contains(QStringLiteral(" selections")),
             qPrintable(status));
    // The count and the time left sit beside the bar, whole and inside the window however long the
    // line above it gets.
    QQuickItem* counts = m_ui->item(QStringLiteral("busProgressCounts"));
    QVERIFY(counts->isVisible());
    // The time left is not there from the beginning, so both forms are accepted: the text either
    // ends in " found" or goes on with " found · about " and an estimate.
    QVERIFY2(counts->property("text").toString().endsWith(QStringLiteral(" found"))
                 || counts->property("text").toString().contains(QStringLiteral(" found · about ")),
             qPrintable(counts->property("text").toString()));
    // An item narrower than its implicit width would cut its text off. Half a pixel is allowed for
    // rounding in the layout.
    QVERIFY(counts->width() + 0.5 >= counts->implicitWidth());
    // The right end of the item in window coordinates; beyond the window's width the text would
    // run out of sight.
    QVERIFY(counts->mapToScene(QPointF(counts->width(), 0)).x() <= counts->window()->width());

    // Delete while the bus works: a toast, nothing removed.
    tree()->forceActiveFocus();
    m_ui->key(Qt::Key_Delete);
    QTRY_VERIFY(m_ui->property(QStringLiteral("toast"), "visible").toBool());
    QCOMPARE(m_ui->property(QStringLiteral("toastText"), "text").toString(),
             QStringLiteral("Cannot remove device while M-Bus is not idle"));
    // The count is still 3 although the search is meeting the same gateways again: neither the key
    // press nor the search may change it.
    QCOMPARE(m_ui->evaluate(QStringLiteral("mbus.gatewaysCount()")).toInt(), 3);
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice.id")).toString(), QStringLiteral("31400101"));

    m_ui->click(m_ui->item(QStringLiteral("abortButton")));
    waitUntilQuiet();
    QVERIFY(!m_ui->item(QStringLiteral("busProgressBar"))->isVisible());
    QVERIFY(!m_ui->item(QStringLiteral("abortButton"))->isEnabled());
    QVERIFY(m_ui->item(QStringLiteral("rescanButton"))->isEnabled());

    // Idle again: Delete removes the selected gateway and clears the details, once the user
    // agreed to take its whitelisted meters out of the project.
    tree()->forceActiveFocus();
    m_ui->key(Qt::Key_Delete);
    QTRY_VERIFY(m_ui->property(QStringLiteral("confirmDialog"), "opened").toBool());
    QVERIFY2(confirmationText().startsWith(QStringLiteral("Remove receiver 31400101 from the tree, with its ")),
             qPrintable(confirmationText()));
    // The question alone removes nothing; the count drops to 2 only after it has been accepted.
    QCOMPARE(m_ui->evaluate(QStringLiteral("mbus.gatewaysCount()")).toInt(), 3);
    m_ui->click(m_ui->item(QStringLiteral("confirmAcceptButton")));
    QTRY_COMPARE(m_ui->evaluate(QStringLiteral("mbus.gatewaysCount()")).toInt(), 2);
    // Compared in QML with ===, so that the details must hold exactly null; an undefined value
    // would not pass.
    QVERIFY(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice === null")).toBool());
}

// Checks the delay of the filter pass and the cross, which must clear the field and the filter's
// text together and hide itself again.
void TestConfiguration::searchFiltersLaterAndTheCrossClearsIt()
{
    QCOMPARE(visibleGatewayRows(), 3);
    QElapsedTimer sinceTyping;
    sinceTyping.start();
    search(QStringLiteral("31400101"));
    // Not at once: the filter pass follows 300 ms after the first change.
    const int rowsRightAfter = visibleGatewayRows();
    if (sinceTyping.elapsed() < 300)
        QCOMPARE(rowsRightAfter, 3);
    QTRY_COMPARE(visibleGatewayRows(), 1);

    QQuickItem* cross = m_ui->item(QStringLiteral("clearSearchButton"));
    QVERIFY(cross->isVisible());
    m_ui->click(cross);
    QCOMPARE(m_ui->property(QStringLiteral("searchField"), "text").toString(), QString());
    QCOMPARE(m_ui->evaluate(QStringLiteral("mbus.filter.search")).toString(), QString());
    QTRY_COMPARE(visibleGatewayRows(), 3);
    QVERIFY(!cross->isVisible());
}

// The underline of the filter button stands for the filters of the dialog and not for the search.
// Resetting them must therefore take the underline away and leave the search text as it is.
void TestConfiguration::whitelistedOnlyUnderlinesFilterUntilDiscard()
{
    // Heat meters; the gateways show because some of their meters match.
    search(QStringLiteral("DEF"));
    QQuickItem* filterButton = m_ui->item(QStringLiteral("filterButton"));
    // A search alone is set at this point, and it must not count as an active filter.
    QVERIFY(!filterButton->property("font").value<QFont>().underline());

    m_ui->click(filterButton);
    QTRY_VERIFY(m_ui->property(QStringLiteral("filterDialog"), "opened").toBool());
    QQuickItem* whitelistBox = m_ui->item(QStringLiteral("filterWhitelistBox"));
    whitelistBox->forceActiveFocus();
    // Down moves a focused combo box to its next entry without opening its list. The filter takes
    // effect at once; no button is pressed to apply it.
    m_ui->key(Qt::Key_Down);
    QCOMPARE(whitelistBox->property("currentText").toString(), QStringLiteral("Whitelisted only"));
    QTRY_VERIFY(m_ui->evaluate(QStringLiteral("mbus.filter.activeFilter")).toBool());
    QVERIFY(filterButton->property("font").value<QFont>().underline());

    // Only the whitelisted heat meters stay: two on the second gateway, one on the third.
    const QString shownMeters = QStringLiteral("(function() { var n = 0; for (var g = 0; g < tree.model.rowCount(); ++g)"
                                               " n += tree.model.rowCount(tree.model.index(g, 0)); return n })()");
    // The expression adds up the child rows of all gateways, so a meter below two gateways counts
    // twice. Here 2 + 1 gives 3.
    QTRY_COMPARE(onTree(shownMeters).toInt(), 3);

    m_ui->click(m_ui->item(QStringLiteral("filterResetButton")));
    QTRY_VERIFY(!m_ui->property(QStringLiteral("filterDialog"), "visible").toBool());
    QVERIFY(!m_ui->evaluate(QStringLiteral("mbus.filter.activeFilter")).toBool());
    QVERIFY(!filterButton->property("font").value<QFont>().underline());
    QCOMPARE(m_ui->property(QStringLiteral("searchField"), "text").toString(), QStringLiteral("DEF"));
    QCOMPARE(m_ui->evaluate(QStringLiteral("mbus.filter.search")).toString(), QStringLiteral("DEF"));
    QTRY_VERIFY(onTree(shownMeters).toInt() > 3);
}

// Sets two filters, both of which exclude the selected meter, and removes them one after the other
// by their chips. The meter must stay in the details the whole time and be selected again in the
// tree once nothing hides it.
void TestConfiguration::filterChipsShowAndRemoveEachFilter()
{
    QQuickItem* chips = m_ui->item(QStringLiteral("filterChips"));
    QQuickItem* hiddenNote = m_ui->item(QStringLiteral("detailsHiddenNote"));
    QVERIFY(!chips->isVisible());
    // A meter the second gateway hears but does not forward, in mode C&T.
    search(QStringLiteral("63020038"));
    QVERIFY(clickRow(QStringLiteral("63020038"), QStringLiteral("31400102")));
    QVERIFY(!hiddenNote->isVisible());

    // Set on the filter object directly, since the dialog is covered by the test before this one.
    // As the chip texts below show, the value 1 stands for "Whitelisted only" in one and for mode
    // S in the other.
    m_ui->evaluate(QStringLiteral("mbus.filter.whitelistedFilterMode = 1; mbus.filter.transmissionFilterMode = 1"));
    QTRY_VERIFY(chips->isVisible());
    QQuickItem* whitelistChip = UiSession::itemIn(chips, QStringLiteral("filterChip_whitelist"));
    QQuickItem* modeChip = UiSession::itemIn(chips, QStringLiteral("filterChip_mode"));
    QVERIFY(whitelistChip && modeChip);
    QCOMPARE(whitelistChip->property("text").toString(), QStringLiteral("Whitelisted only  \u00D7"));
    QCOMPARE(modeChip->property("text").toString(), QStringLiteral("Mode: S  \u00D7"));
    // A filter that is not set has no chip.
    QVERIFY(!UiSession::itemIn(chips, QStringLiteral("filterChip_key")));
    // The meter shown in the details is no longer in the tree: the pane says so.
    QTRY_VERIFY(hiddenNote->isVisible());
    QCOMPARE(hiddenNote->property("text").toString(), QStringLiteral("This device is hidden by the search or the filter."));
    // The details stay with it, not with a neighbour the tree's selection moved on to.
    m_ui->settle();
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice.id")).toString(), QStringLiteral("63020038"));

    // Each chip removes its own filter only.
    m_ui->click(whitelistChip);
    QTRY_COMPARE(m_ui->evaluate(QStringLiteral("mbus.filter.whitelistedFilterMode")).toInt(), 0);
    QCOMPARE(m_ui->evaluate(QStringLiteral("mbus.filter.transmissionFilterMode")).toInt(), 1);
    QTRY_VERIFY(!UiSession::itemIn(chips, QStringLiteral("filterChip_whitelist")));
    // The mode filter alone still hides the meter, so the note has to stay until the second chip
    // is gone.
    QVERIFY(hiddenNote->isVisible());
    // Looked up again instead of using modeChip, because the chips may have been built anew when
    // the first one was removed.
    m_ui->click(UiSession::itemIn(chips, QStringLiteral("filterChip_mode")));
    QTRY_VERIFY(!chips->isVisible());
    QVERIFY(!m_ui->evaluate(QStringLiteral("mbus.filter.activeFilter")).toBool());
    QTRY_VERIFY(!hiddenNote->isVisible());
    // Shown again, it is the selected row again.
    QTRY_COMPARE(onTree(QStringLiteral("tree.selectedDevice ? tree.selectedDevice.id : ''")).toString(), QStringLiteral("63020038"));

    // A search that leaves the meter out hides it as well.
    search(QStringLiteral("70010003"));
    QTRY_VERIFY(hiddenNote->isVisible());
}

// Shows that a name follows the same rules as the other fields of the pane: typed, it waits for
// Apply, and Discard drops it. A meter without a name of its own shows its number as the name,
// which is what the field is expected to hold at first.
void TestConfiguration::renamedMeterWaitsForApplyAndShowsItsNumber()
{
    const QString meterId = QStringLiteral("62040032");
    search(meterId);
    QVERIFY(clickRow(meterId, QStringLiteral("31400102")));
    m_ui->click(m_ui->item(QStringLiteral("detailsGeneralTab")));
    QQuickItem* nameField = m_ui->item(QStringLiteral("detailsNameField"));
    const QString shown = QStringLiteral("pages.currentItem.shownDevice");

    // Typed, the name waits for Apply in the dirty colour; Discard brings the stored one back.
    typeInto(QStringLiteral("detailsNameField"), QStringLiteral(" Keller"));
    // The device still has its old name although the field shows another, so the tree does not
    // change while the user is typing.
    QCOMPARE(m_ui->evaluate(shown + QStringLiteral(".name")).toString(), meterId);
    QVERIFY(nameField->property("dirty").toBool());
    m_ui->click(m_ui->item(QStringLiteral("detailsDiscardButton")));
    QCOMPARE(nameField->property("text").toString(), meterId);
    QVERIFY(!nameField->property("dirty").toBool());

    m_ui->click(nameField);
    m_ui->key(Qt::Key_A, Qt::ControlModifier);
    m_ui->type(QStringLiteral("Keller links, Wasser kalt"));
    m_ui->click(m_ui->item(QStringLiteral("detailsApplyButton")));
    waitUntilQuiet();
    QCOMPARE(m_ui->evaluate(shown + QStringLiteral(".name")).toString(), QStringLiteral("Keller links, Wasser kalt"));
    QVERIFY(!nameField->property("dirty").toBool());

    // The tree's name cell is too narrow for the name: hovering tells the name and the number.
    const QStringList identity = onTree(QStringLiteral("tree.identityText(tree.selectedDevice)")).toString().split(QLatin1Char('\n'));
    // The hover text has three lines: name, number and full secondary address. value() gives an
    // empty string for a missing line, so a shorter text fails the comparison and does not read
    // past the end.
    QCOMPARE(identity.value(0), QStringLiteral("Keller links, Wasser kalt"));
    QCOMPARE(identity.value(1), meterId);
    QCOMPARE(identity.value(2), m_ui->evaluate(shown + QStringLiteral(".secondaryId")).toString());
    // Device names are not reset by cleanup(), so the test puts the number back itself.
    m_ui->evaluate(shown + QStringLiteral(".name = '%1'").arg(meterId));
}

// Looks at both tabs of the commissioning dialog without changing anything. It needs a store
// without the missing meter's key, so it has to run before the tests that add keys.
void TestConfiguration::commissioningDialogShowsCoverageAndKeys()
{
    m_ui->click(m_ui->item(QStringLiteral("commissioningButton")));
    QTRY_VERIFY(m_ui->property(QStringLiteral("commissioningDialog"), "opened").toBool());
    QObject* matrix = m_ui->find(QStringLiteral("coverageMatrix"));
    QVERIFY(matrix);
    QCOMPARE(matrix->property("gatewayCount").toInt(), 3);
    const int meters = matrix->property("meterCount").toInt();
    QVERIFY(meters > 10);
    // Both numbers are the same while no switch narrows the list, and a single arg() fills each
    // occurrence of %1.
    QTRY_VERIFY(m_ui->visibleTexts().contains(QStringLiteral("%1 of %1 meters").arg(meters)));

    // The switch narrows the rows to meters heard twice; a header click sorts.
    m_ui->click(m_ui->item(QStringLiteral("coverageSeveralOnly")));
    QVERIFY(matrix->property("severalOnly").toBool());
    const int several = matrix->property("shownCount").toInt();
    // Both bounds matter: none would mean the switch hides everything, and all would mean it does
    // nothing.
    QVERIFY(several > 0 && several < meters);
    QVERIFY(m_ui->visibleTexts().contains(QStringLiteral("%1 of %2 meters").arg(several).arg(meters)));

    // The key check: the meter on 31400103 without its key, and no key in the store to set.
    m_ui->click(m_ui->item(QStringLiteral("keyCheckTab")));
    QObject* check = m_ui->find(QStringLiteral("keyCheck"));
    QVERIFY(check);
    QTRY_VERIFY(check->property("count").toInt() >= 1);
    QTRY_VERIFY(m_ui->visibleTexts().contains(QStringLiteral("Key missing on the receiver")));
    QVERIFY(m_ui->visibleTexts().contains(QStringLiteral("No key in the store: import a key file")));

    m_ui->click(m_ui->item(QStringLiteral("commissioningCloseButton")));
    QTRY_VERIFY(!m_ui->property(QStringLiteral("commissioningDialog"), "visible").toBool());
}

// The visible action button of the key check's line with that text, or null.
static QQuickItem* keyCheckButton(UiSession& ui, const QString& text, const QString& objectName = QStringLiteral("keyCheckAction"))
{
    // Lines of the list share the same object names, so a search by name alone would return the
    // first one found. This goes through the lines and picks the first button that is visible and
    // has the wanted text. While the list does not exist yet the result is null, which lets
    // callers wait for the button with QTRY_VERIFY.
    QQuickItem* list = ui.item(QStringLiteral("keyCheckList"));
    QQuickItem* content = list ? list->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!content)
        return nullptr;
    for (QQuickItem* line : content->childItems()) {
        QQuickItem* button = UiSession::itemIn(line, objectName);
        if (button && button->isVisible() && button->property("text").toString() == text)
            return button;
    }
    return nullptr;
}

// Works through both kinds of repair the key check offers: removing a store entry that no meter
// uses, and writing a stored key to a gateway. Each must make exactly its own line disappear.
void TestConfiguration::keyCheckButtonsResolveTheirLines()
{
    m_ui->click(m_ui->item(QStringLiteral("commissioningButton")));
    QTRY_VERIFY(m_ui->property(QStringLiteral("commissioningDialog"), "opened").toBool());
    m_ui->click(m_ui->item(QStringLiteral("keyCheckTab")));
    auto* check = qobject_cast<KeyCheck*>(m_ui->find(QStringLiteral("keyCheck")));
    QVERIFY(check);
    // Searches the current list on each call. The check replaces its lines when it runs again, so
    // an iterator kept from earlier could point into a list that no longer exists.
    auto missingLine = [check]() {
        const auto& issues = check->issues();
        return std::find_if(issues.begin(), issues.end(), [](const KeyIssue& i) { return i.kind == KeyIssue::MissingKey; });
    };
    QTRY_VERIFY(missingLine() != check->issues().end());
    // A copy, because the line itself disappears once the key has been set, and its meter and
    // gateway are still needed after that.
    const KeyIssue missing = *missingLine();
    // Without a key in the store there is nothing to set, so the line must not offer the button
    // yet.
    QVERIFY(!keyCheckButton(*m_ui, QStringLiteral("Set Key")));

    // The missing key arrives in the store, with an entry no meter uses; the check is run again.
    KeyStore& store = BackendService::instance()->setup()->keyStore();
    const std::optional<SimMeter> simMeter = m_line.meter(missing.meter);
    QVERIFY(simMeter);
    // Turns the 16 key bytes into 32 capital hex digits, the form in which the gateway's key is
    // compared at the end.
    const QString key = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(simMeter->key.data()), 16).toHex().toUpper());
    KeyRecord meterKey;
    KeyStore::setManufacturerText(meterKey, missing.manufacturer);
    KeyStore::setIdText(meterKey, missing.meterId);
    KeyStore::setKeyText(meterKey, key);
    store.addKey(meterKey);
    KeyRecord unused;
    // A record with a manufacturer but no meter number is kept among the manufacturer keys, which
    // is why their number is compared before and after. No meter uses this manufacturer, so the
    // check must report the entry as unused.
    KeyStore::setManufacturerText(unused, QStringLiteral("XYZ"));
    KeyStore::setKeyText(unused, key);
    store.addKey(unused);
    const size_t manufacturerKeys = store.manufacturerKeys().size();
    m_ui->click(m_ui->item(QStringLiteral("keyCheckRefresh")));
    QTRY_VERIFY(keyCheckButton(*m_ui, QStringLiteral("Remove Key")));
    QTRY_VERIFY(keyCheckButton(*m_ui, QStringLiteral("Set Key")));
    // The reference for both repairs: one line fewer after Remove Key, two fewer after Set Key.
    // With 5 lines here, 4 and then 3 are expected.
    const int lines = check->count();

    // Remove Key drops the store entry at once; nothing goes on the line.
    m_ui->click(keyCheckButton(*m_ui, QStringLiteral("Remove Key")));
    QTRY_COMPARE(check->count(), lines - 1);
    QCOMPARE(store.manufacturerKeys().size(), manufacturerKeys - 1);
    QVERIFY(m_ui->evaluate(QStringLiteral("mbus.idle")).toBool());

    // Set Key writes the store's key into the meter's slot on its gateway and reads the meter
    // again: it decrypts, and no line is left.
    m_ui->click(keyCheckButton(*m_ui, QStringLiteral("Set Key")));
    waitUntilQuiet();
    QTRY_VERIFY(missingLine() == check->issues().end());
    QCOMPARE(check->count(), lines - 2);
    std::optional<SimGateway> gateway;
    // The line names its gateway by number only, so the simulated one is found by comparing that
    // text.
    for (const SimGateway& g : m_line.gateways()) {
        if (QString::fromStdString(simIdText(g.address)) == missing.gatewayId)
            gateway = g;
    }
    QVERIFY(gateway);
    const auto entry = std::find_if(gateway->whitelist.begin(), gateway->whitelist.end(), [&](const SimWhitelistEntry& e) {
        return QString::fromStdString(simIdText(e.address)) == missing.meterId;
    });
    QVERIFY(entry != gateway->whitelist.end());
    QVERIFY(entry->hasKey);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(entry->key.data()), 16).toHex().toUpper(), key.toLatin1());
}

// Goes from a telegram that cannot be opened to readable values: a wrong key is refused, the right
// one is stored, and the details then show the readings. Only the store changes in this test; the
// wrong key stays on the gateway, which is why "Set Key" is offered at the end.
void TestConfiguration::typedKeyIsProvenBeforeItIsStored()
{
    // The meter its gateway has a wrong key for, and no key of it in the store: the test read
    // brings its telegram unopened.
    const QString meterId = QStringLiteral("60020005");
    const QString gatewayId = QStringLiteral("31400102");
    search(meterId);
    QVERIFY(clickRow(meterId, gatewayId));
    m_ui->click(m_ui->item(QStringLiteral("detailsCommandsTab")));
    m_ui->click(m_ui->item(QStringLiteral("commandTestMeterButton")));
    waitUntilQuiet();
    m_ui->click(m_ui->item(QStringLiteral("detailsStatusTab")));
    QTRY_VERIFY(m_ui->item(QStringLiteral("statusStoreKey"))->isVisible());
    // The key that keyCheckButtonsResolveTheirLines stored belongs to another meter and must not
    // be taken for this one.
    QCOMPARE(m_ui->property(QStringLiteral("statusStoreKey"), "text").toString(), QStringLiteral("No key in the store"));
    QVERIFY(!m_ui->item(QStringLiteral("recordsDecryptedHere"))->isVisible());

    m_ui->click(m_ui->item(QStringLiteral("commissioningButton")));
    QTRY_VERIFY(m_ui->property(QStringLiteral("commissioningDialog"), "opened").toBool());
    m_ui->click(m_ui->item(QStringLiteral("keyCheckTab")));
    QTRY_VERIFY(keyCheckButton(*m_ui, QStringLiteral("Enter Key…"), QStringLiteral("keyCheckTypeKey")));
    m_ui->click(keyCheckButton(*m_ui, QStringLiteral("Enter Key…"), QStringLiteral("keyCheckTypeKey")));
    QTRY_VERIFY(m_ui->property(QStringLiteral("keyCheckTypeDialog"), "opened").toBool());

    // A key that is not the meter's is refused, and the store stays as it was.
    KeyStore& store = BackendService::instance()->setup()->keyStore();
    auto* meter = qobject_cast<GuiMeter*>(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice")).value<QObject*>());
    QVERIFY(meter);
    // The same address is used to ask the store and to fetch the simulated meter, so both answers
    // are about one device.
    const MbusSecondaryAddress address = meter->secondaryAddress();
    // Has the full 32 digits, so it is not turned down for its length: it must really be tried on
    // the telegram and fail there.
    typeInto(QStringLiteral("keyCheckKeyInput"), QStringLiteral("00112233445566778899AABBCCDDEEFF"));
    m_ui->click(m_ui->item(QStringLiteral("keyCheckTypeTry")));
    QTRY_COMPARE(m_ui->property(QStringLiteral("keyCheckTypeOutcome"), "text").toString(),
                 QStringLiteral("This key does not open the meter's telegram either. The key store is unchanged."));
    // Status 0 is what the store answers when it has no key for this meter.
    QCOMPARE(store.findKey(address).status, 0);

    // The meter's own key opens it: stored, said so, and the line offers to set it.
    const std::optional<SimMeter> simMeter = m_line.meter(address);
    QVERIFY(simMeter);
    // Typed as pairs with blanks between them. The store is expected to keep the digits without
    // the blanks, so they are taken out for the comparison.
    const QString key = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(simMeter->key.data()), 16).toHex(' ').toUpper());
    m_ui->click(m_ui->item(QStringLiteral("keyCheckKeyInput")));
    // The refused key is still in the field; selecting it lets the right one take its place.
    // Return then does the work of the button used the first time.
    m_ui->key(Qt::Key_A, Qt::ControlModifier);
    m_ui->type(key);
    m_ui->key(Qt::Key_Return);
    QTRY_VERIFY(!m_ui->property(QStringLiteral("keyCheckTypeDialog"), "visible").toBool());
    QTRY_VERIFY(m_ui->property(QStringLiteral("resultDialog"), "opened").toBool());
    QCOMPARE(QString::fromStdString(store.findKey(address).value), QString(key).remove(QLatin1Char(' ')));
    m_ui->click(m_ui->item(QStringLiteral("resultCloseButton")));
    // The entry's name stays on one line (a no-break space).
    QTRY_VERIFY(m_ui->visibleTexts().contains(QStringLiteral("The store's key opens this meter's telegram (DEF\u00a0%1).").arg(meterId)));
    QTRY_VERIFY(keyCheckButton(*m_ui, QStringLiteral("Set Key")));

    // The details show the readings, decrypted here.
    m_ui->click(m_ui->item(QStringLiteral("commissioningCloseButton")));
    QTRY_VERIFY(!m_ui->property(QStringLiteral("commissioningDialog"), "visible").toBool());
    // No further read was made: the telegram fetched at the beginning is now opened with the
    // stored key.
    QCOMPARE(m_ui->property(QStringLiteral("statusStoreKey"), "text").toString(), QStringLiteral("Opens the meter's telegram"));
    QVERIFY(m_ui->item(QStringLiteral("recordsDecryptedHere"))->isVisible());
    QVERIFY(!meter->records().isEmpty());
}

// Changes the slot on the device object only, to see how the tree and the status tab present it;
// nothing is written to the gateway.
void TestConfiguration::slotSevenIsNotOnTheWhitelist()
{
    search(QStringLiteral("70010003"));
    QTRY_COMPARE(visibleGatewayRows(), 1);
    QVERIFY(clickRow(QStringLiteral("70010003"), QStringLiteral("31400101")));
    QObject* meter = m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice")).value<QObject*>();
    QVERIFY(meter);
    // Kept so that the meter can be given its own slot back at the end. Later tests select the
    // same meter and should find it as it was.
    const uint16_t slot = static_cast<uint16_t>(meter->property("whiteListSlot").toUInt());
    QVERIFY(slot >= 8);
    QCOMPARE(onTree(QStringLiteral("tree.cellText(tree.selectedDevice, 6)")).toString(), QStringLiteral("\u2713"));
    // Slots below 8 are no whitelist entries.
    QVERIFY(meter->setProperty("whiteListSlot", 7));
    QCOMPARE(meter->property("whiteListSlot").toInt(), 7);
    QCOMPARE(onTree(QStringLiteral("tree.cellText(tree.selectedDevice, 6)")).toString(), QStringLiteral("\u274C"));
    m_ui->click(m_ui->item(QStringLiteral("detailsStatusTab")));
    QVERIFY(!m_ui->property(QStringLiteral("statusInWhitelist"), "checked").toBool());
    // With no whitelist entry the box has no slot to name, so its text is empty too.
    QCOMPARE(m_ui->property(QStringLiteral("statusInWhitelist"), "text").toString(), QString());
    // The tab stays chosen for the next device.
    search(QStringLiteral("31400102"));
    QTRY_COMPARE(visibleGatewayRows(), 1);
    QVERIFY(clickRow(QStringLiteral("31400102")));
    // 1 is the status tab, chosen above for the meter and expected to hold for the gateway.
    QCOMPARE(m_ui->windowProperty("activeDetailsTab").toInt(), 1);
    QVERIFY(m_ui->item(QStringLiteral("statusFirmware"))->isVisible());
    QCOMPARE(m_ui->property(QStringLiteral("statusFirmware"), "text").toString(), QStringLiteral("1.5.3"));
    QVERIFY(meter->setProperty("whiteListSlot", QVariant::fromValue(slot)));
}

// Checks the limits of the address and the key field, and that the choices offered depend on the
// gateway's firmware. Input that cannot be used shows a hint, blocks Apply and does not reach the
// device's value.
void TestConfiguration::detailsRefuseOutOfRangeInput()
{
    // The whole tree is taller than the view: the search brings the gateway to the top.
    search(QStringLiteral("31400103"));
    QTRY_COMPARE(visibleGatewayRows(), 1);
    QVERIFY(clickRow(QStringLiteral("31400103")));
    m_ui->click(m_ui->item(QStringLiteral("detailsGeneralTab")));
    QObject* gateway = m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice")).value<QObject*>();
    QVERIFY(gateway);
    // "C+T" belongs to gateways with the RSSI and age firmware.
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice.supportsRssiAndAge")).toBool(), true);
    QCOMPARE(m_ui->property(QStringLiteral("detailsModeBox"), "count").toInt(), 4);
    QCOMPARE(m_ui->property(QStringLiteral("detailsModeBox"), "currentText").toString(), QStringLiteral("C+T"));

    QQuickItem* primary = m_ui->item(QStringLiteral("detailsPrimaryField"));
    // The address the gateway answers to, as read from it.
    QCOMPARE(primary->property("text").toString(), QStringLiteral("3"));
    QVERIFY(!primary->property("dirty").toBool());
    m_ui->click(primary);
    m_ui->key(Qt::Key_A, Qt::ControlModifier);
    // The digits arrive one by one, so "2" and "25" are taken before "251" is refused. The value
    // must not be 251, but it need not be the old address either.
    m_ui->type(QStringLiteral("251"));
    QVERIFY(m_ui->item(QStringLiteral("detailsPrimaryHint"))->isVisible());
    QVERIFY(!m_ui->item(QStringLiteral("detailsApplyButton"))->isEnabled());
    QVERIFY(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice.primaryId.value")).toString() != QStringLiteral("251"));
    m_ui->key(Qt::Key_Backspace);
    // Backspace leaves "25", and the added 0 makes it 250. Together with the refused 251 this
    // marks 250 as the highest address accepted.
    m_ui->type(QStringLiteral("0"));
    QVERIFY(!m_ui->item(QStringLiteral("detailsPrimaryHint"))->isVisible());
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice.primaryId.value")).toString(), QStringLiteral("250"));
    QVERIFY(primary->property("dirty").toBool());
    QVERIFY(m_ui->item(QStringLiteral("detailsApplyButton"))->isEnabled());
    m_ui->click(m_ui->item(QStringLiteral("detailsDiscardButton")));
    QVERIFY(!primary->property("dirty").toBool());

    // The first gateway's firmware has no RSSI and age: three modes, switches off.
    search(QStringLiteral("70010003"));
    QTRY_COMPARE(visibleGatewayRows(), 1);
    QVERIFY(clickRow(QStringLiteral("31400101")));
    QCOMPARE(m_ui->property(QStringLiteral("detailsModeBox"), "count").toInt(), 3);
    QCOMPARE(m_ui->property(QStringLiteral("detailsModeBox"), "currentText").toString(), QStringLiteral("S"));
    QVERIFY(!m_ui->item(QStringLiteral("detailsRssiBox"))->isEnabled());

    // A meter's key: a half key is not taken and says why.
    QVERIFY(clickRow(QStringLiteral("70010003"), QStringLiteral("31400101")));
    typeInto(QStringLiteral("detailsKeyField"), QStringLiteral("0011"));
    QVERIFY(m_ui->item(QStringLiteral("detailsKeyHint"))->isVisible());
    QVERIFY(!m_ui->item(QStringLiteral("detailsApplyButton"))->isEnabled());
    // The four digits are visible in the field while the device still has no key: an incomplete
    // key is not passed on.
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice.key.value")).toString(), QString());
    m_ui->type(QStringLiteral("XYZ"));
    // The field swallows characters that are not hex digits, so the text stays at the four digits
    // typed before.
    QCOMPARE(m_ui->property(QStringLiteral("detailsKeyField"), "text").toString(), QStringLiteral("0011"));
}

// Supplies main() with the application object that the window needs. The include after it is
// required because the class with Q_OBJECT is defined in a .cpp file: moc's code for it has to be
// compiled together with that definition.
QTEST_MAIN(TestConfiguration)
#include "tst_configuration.moc"
