/*
 * Drives the real main window with clicks and keys and checks the outcome in QML properties, in
 * the project model and on a simulated M-Bus line. A fresh window and a project with one channel
 * are set up before a test function or data row runs; the line and the backend singleton live on
 * across them, so what a test changes there has to be put back. The helpers build on one another:
 * openSerialPage() goes from the landing page to the serial page, enterConfiguration() goes on
 * from there, and saveAndReopen() returns to the landing page with a reloaded model.
 */
#include "UiTestSupport.h"

#include "app/BackendService.h"
#include "app/TaveloApplicationSettings.h"
#include "project/SetupData.h"
#include "sim/SimLine.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

// The landing page with its channel cards, the serial-port page and the way between them, with
// channels of the real project layer.
class TestPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cardCountsFollowTheGateways();
    void renamingNeedsReturn();
    void closingWithChannelsAsksFirst();
    void nextSaysWhyItStays();
    void savedPortAndBaudArePreselected_data();
    void savedPortAndBaudArePreselected();
    void removingAChannelAsksAndForgetsIt();
    void collapsedGatewayStaysCollapsedAfterReload();
    void savedProjectAppliesAWhitelistWishWithoutRefresh();

private:
    QObject* channel(int row = 0) const;
    void openSerialPage();
    // From the serial-port page with the saved port to the configuration page, at rest.
    void enterConfiguration();
    // Saves the setup to a file, closes it and opens the file again, back on the landing page.
    void saveAndReopen(const QString& file);

    std::unique_ptr<UiSession> m_ui;
    // One line serves the whole class, so a test that alters a gateway or a whitelist on it must
    // load the scenario again before it ends.
    sim::SimLine m_line;
};

// Runs once. The scenario is loaded before the line starts, and start() returning an empty string
// counts as failure, with the reason in lastError().
void TestPages::initTestCase()
{
    UiSession::initProcess();
    std::string error;
    QVERIFY2(m_line.loadDefaultScenario(&error), error.c_str());
    QVERIFY2(!m_line.start().empty(), m_line.lastError().c_str());
    // Quick failures: the simulator answers at once.
    TaveloApplicationSettings* settings = BackendService::instance()->applicationSettings();
    settings->setReadTimeout(300);
    settings->setWriteTimeout(300);
}

// Runs before each test function and each data row. The tests rely on exactly this one channel,
// 'Haus 7' in row 0 of the projects model; if it is missing, the check on channel() ends the test
// here.
void TestPages::init()
{
    m_ui.reset(new UiSession());
    QVERIFY(m_ui->window());
    m_ui->evaluate(QStringLiteral("setup.createProject('Haus 7', 'Keller und Erdgeschoss')"));
    m_ui->settle(100);
    QVERIFY(channel());
}

// Order matters: the window goes before the projects it shows are cleared, and the warnings are
// taken last, so that one raised during the teardown still fails the test that caused it.
void TestPages::cleanup()
{
    // closingWithChannelsAsksFirst() leaves the window closed; reset() is only for a window that
    // is still open.
    if (m_ui && m_ui->window() && m_ui->window()->isVisible())
        m_ui->evaluate(QStringLiteral("reset()"));
    m_ui.reset();
    BackendService::instance()->setup()->clear();
    // saveAndReopen() gives the shared setup a file; without this the next test would start with
    // the path of a file in a deleted temporary folder.
    BackendService::instance()->setup()->setSaveLocation(QString());
    const QStringList warnings = UiSession::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

// Asks the projects model through the QML engine, as the page itself does, and yields null when
// the row holds no object. The lookup is made anew on each call: after a reload it gives the new
// channel, while a pointer kept from before is stale.
QObject* TestPages::channel(int row) const
{
    return m_ui->evaluate(QStringLiteral("(function() { var m = setup.getProjectsModel();"
                                         " return Tools.getBindingData(m, m.index(%1, 0)) })()")
                              .arg(row))
        .value<QObject*>();
}

void TestPages::openSerialPage()
{
    // The card of this very channel, at rest: after a reload the old card may not be gone yet,
    // and the landing page may still slide in.
    QTRY_VERIFY(!m_ui->evaluate(QStringLiteral("pages.busy")).toBool());
    // The assignment stands inside the retried condition, so the card is looked up again on each
    // try. Comparing its project with channel() rejects a leftover card that has the same object
    // name but belongs to the channel before the reload.
    QQuickItem* card = nullptr;
    QTRY_VERIFY((card = m_ui->item(QStringLiteral("channelCard0")))
                && card->property("project").value<QObject*>() == channel() && card->isVisible());
    m_ui->click(UiSession::itemIn(card, QStringLiteral("channelOpenButton")));
    QTRY_COMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.pageName")).toString(), QStringLiteral("serial"));
    // The page name changes as soon as the new page is current, while it may still be sliding in;
    // a click aimed at a moving button could miss it.
    QTRY_VERIFY(!m_ui->evaluate(QStringLiteral("pages.busy")).toBool());
}

// Needs the serial page at rest with the bus's port set to the simulated line. Next has to connect
// for the page to change, so arriving on the configuration page also shows that the port could be
// opened.
void TestPages::enterConfiguration()
{
    // The simulated line is no port the system lists: the page offers it typed, in manual mode.
    QVERIFY(m_ui->evaluate(QStringLiteral("pages.currentItem.manual")).toBool());
    m_ui->click(m_ui->item(QStringLiteral("nextButton")));
    QTRY_COMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.pageName")).toString(), QStringLiteral("configuration"));
    QTRY_VERIFY(!m_ui->evaluate(QStringLiteral("pages.busy")).toBool());
}

// The window stays and only the model is replaced, so channels, buses and page items fetched
// before the call must be fetched again. The path is pasted into a JavaScript string in single
// quotes and must not contain one itself.
void TestPages::saveAndReopen(const QString& file)
{
    QVERIFY(m_ui->evaluate(QStringLiteral("setup.save('%1')").arg(file)).toBool());
    // reset() comes before clear() so that the pages have let go of the bus before its project is
    // removed. A depth of 1 then means that only the landing page is left on the stack.
    m_ui->evaluate(QStringLiteral("reset(); setup.clear(); setup.load('%1')").arg(file));
    QTRY_COMPARE(m_ui->evaluate(QStringLiteral("pages.depth")).toInt(), 1);
    QTRY_COMPARE(m_ui->evaluate(QStringLiteral("setup.projectsCount()")).toInt(), 1);
}

void TestPages::cardCountsFollowTheGateways()
{
    QCOMPARE(m_ui->property(QStringLiteral("channelCounts"), "text").toString(), QStringLiteral("0 Gateways, 0 Meters"));
    QObject* bus = channel()->property("mbus").value<QObject*>();
    QVERIFY(bus);
    // This id is written with blanks and the second gateway's without; the card has to count both.
    // The expected texts also cover the singular: "0 Gateways", "1 Gateway", "2 Gateways".
    QMetaObject::invokeMethod(bus, "addGateway", Q_ARG(QString, QStringLiteral("36 01 45 58 31 40 01 02")));
    QTRY_COMPARE(m_ui->property(QStringLiteral("channelCounts"), "text").toString(), QStringLiteral("1 Gateway, 0 Meters"));
    // The meters are added to the gateway object itself, which the bus's GUI model hands out under
    // role 257. Row 0 is the gateway added just before.
    for (const char* meter : {"0701044350010001", "0701044350010002", "0701044350010003"})
        m_ui->evaluate(QStringLiteral("(function() { var m = setup.getProjectsModel(); var bus = Tools.getBindingData(m, m.index(0, 0)).mbus;"
                                      " bus.getGuiModel().data(bus.getGuiModel().index(0, 0), 257).addMeter('%1') })()")
                           .arg(QLatin1String(meter)));
    QTRY_COMPARE(m_ui->property(QStringLiteral("channelCounts"), "text").toString(), QStringLiteral("1 Gateway, 3 Meters"));
    QMetaObject::invokeMethod(bus, "addGateway", Q_ARG(QString, QStringLiteral("3601455831400103")));
    QTRY_COMPARE(m_ui->property(QStringLiteral("channelCounts"), "text").toString(), QStringLiteral("2 Gateways, 3 Meters"));

    // The second gateway hears one of the meters too: still three meters, in four entries.
    m_ui->evaluate(QStringLiteral("(function() { var m = setup.getProjectsModel(); var bus = Tools.getBindingData(m, m.index(0, 0)).mbus;"
                                  " bus.getGuiModel().data(bus.getGuiModel().index(1, 0), 257).addMeter('0701044350010002') })()"));
    QTRY_COMPARE(m_ui->property(QStringLiteral("channelCounts"), "entriesText").toString(),
                 QStringLiteral("3 meters, 4 entries on the gateways' lists: a meter heard by several gateways has an entry on each."));
    // The entries text has already changed by now, so no waiting is needed. The list lengths add
    // up to 3 + 1 = 4, but one id occurs twice, which leaves 3 distinct meters on the card.
    QCOMPARE(m_ui->property(QStringLiteral("channelCounts"), "text").toString(), QStringLiteral("2 Gateways, 3 Meters"));
}

// Walks one field through three edits: dropped by a click elsewhere, refused because it is blank,
// and accepted. The name is compared in the model as well, since the field alone could show text
// that was never stored.
void TestPages::renamingNeedsReturn()
{
    QQuickItem* name = m_ui->item(QStringLiteral("channelName"));
    QCOMPARE(name->property("text").toString(), QStringLiteral("Haus 7"));

    // Clicking elsewhere drops the edit.
    m_ui->doubleClick(name);
    QVERIFY(!name->property("readOnly").toBool());
    m_ui->type(QStringLiteral("Neubau"));
    m_ui->click(m_ui->item(QStringLiteral("landingHeading")));
    m_ui->click(m_ui->item(QStringLiteral("channelDescription")));
    QTRY_VERIFY(name->property("readOnly").toBool());
    QCOMPARE(channel()->property("name").toString(), QStringLiteral("Haus 7"));
    QCOMPARE(name->property("text").toString(), QStringLiteral("Haus 7"));

    // Blanks are no name.
    m_ui->click(name, Qt::RightButton);
    // Here the right button opens the edit, where the double click did before.
    m_ui->type(QStringLiteral("   "));
    m_ui->key(Qt::Key_Return);
    QCOMPARE(channel()->property("name").toString(), QStringLiteral("Haus 7"));

    // Return takes the trimmed text.
    m_ui->key(Qt::Key_A, Qt::ControlModifier);
    m_ui->type(QStringLiteral(" Neubau "));
    m_ui->key(Qt::Key_Return);
    QCOMPARE(channel()->property("name").toString(), QStringLiteral("Neubau"));
    QVERIFY(name->property("readOnly").toBool());
}

void TestPages::closingWithChannelsAsksFirst()
{
    m_ui->click(m_ui->item(QStringLiteral("exitButton")));
    // "opened" turns true only when the dialog has finished appearing, so its buttons can be
    // clicked; after Cancel "visible" is used, which turns false once it has quite gone.
    QTRY_VERIFY(m_ui->property(QStringLiteral("saveWarningDialog"), "opened").toBool());
    QVERIFY(m_ui->window()->isVisible());
    m_ui->click(m_ui->item(QStringLiteral("saveWarningCancelButton")));
    QTRY_VERIFY(!m_ui->property(QStringLiteral("saveWarningDialog"), "visible").toBool());
    QVERIFY(m_ui->window()->isVisible());

    // The shortcut must ask just as the button does. Proceed then closes the window without
    // saving.
    m_ui->key(Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(m_ui->property(QStringLiteral("saveWarningDialog"), "opened").toBool());
    m_ui->click(m_ui->item(QStringLiteral("saveWarningProceedButton")));
    QTRY_VERIFY(!m_ui->window()->isVisible());
}

// Goes through the reasons for a refused Next in turn, on the same page: nothing listed, blanks,
// no such device, connection refused, line in use. The last step frees the line and shows that
// Next then leaves the page.
void TestPages::nextSaysWhyItStays()
{
    openSerialPage();
    QQuickItem* problem = m_ui->item(QStringLiteral("serialProblemText"));
    QVERIFY(problem);
    QVERIFY(!problem->isVisible());
    // Next stays on the page and the page says why, under the port.
    const auto stayed = [this, problem]() {
        // The spy is made anew for each click, so a log line from an earlier refusal cannot count
        // for this one. The lambda returns the message shown or a short word for what went wrong,
        // which QCOMPARE then prints against the expected text.
        QSignalSpy logged(BackendService::instance(), &BackendService::newLogEntry);
        m_ui->click(m_ui->item(QStringLiteral("nextButton")));
        // Staying put is no event one could wait for, so the page gets a fixed time in which it
        // could have left.
        m_ui->settle(300);
        if (m_ui->evaluate(QStringLiteral("pages.currentItem.pageName")).toString() != QLatin1String("serial"))
            return QStringLiteral("left the page");
        QStringList lines;
        for (const QList<QVariant>& line : logged)
            lines << line.first().toString();
        const bool reported = !lines.filter(QStringLiteral("the port is empty")).isEmpty()
                           || !lines.filter(QStringLiteral("connecting mbus failed")).isEmpty();
        return !reported ? QStringLiteral("not logged")
                        : problem->isVisible() ? problem->property("text").toString() : QStringLiteral("nothing shown");
    };
    // Ctrl+A selects the old port, so the typed text replaces it instead of being appended.
    const auto typePort = [this](const QString& port) {
        m_ui->click(m_ui->item(QStringLiteral("serialManualField")));
        m_ui->key(Qt::Key_A, Qt::ControlModifier);
        m_ui->type(port);
    };

    // A system that lists no serial port: the automatic list is empty.
    m_ui->evaluate(QStringLiteral("pages.currentItem.ports = []; pages.currentItem.updateDevice()"));
    QCOMPARE(m_ui->property(QStringLiteral("serialPortBox"), "count").toInt(), 0);
    QCOMPARE(stayed(), QStringLiteral("No serial port is listed. Connect the M-Bus converter and press Refresh, "
                                      "or switch to Manual and type the port."));

    // Blanks typed by hand are no port either; typing takes the message away.
    m_ui->click(m_ui->item(QStringLiteral("serialModeSwitchSwitch")));
    typePort(QStringLiteral("   "));
    QVERIFY(!problem->isVisible());
    QCOMPARE(stayed(), QStringLiteral("Type the port, for example /dev/ttyUSB0, or host:port for a converter on the network."));

    typePort(QStringLiteral("/dev/no-such-port"));
    QCOMPARE(stayed(), QStringLiteral("There is no port /dev/no-such-port. Check that the converter is plugged in, "
                                      "or choose another port."));

    // A network converter whose port nobody listens on.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    // The braces leave sin_port at zero, which lets the kernel pick a free port in bind();
    // getsockname() then tells which. The socket never listens and is closed before use, so a
    // connection to that number is refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(sock, reinterpret_cast<sockaddr*>(&address), length) == 0);
    QVERIFY(::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    ::close(sock);
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port));
    typePort(closed);
    QCOMPARE(stayed(), closed + QStringLiteral(" refused the connection. Check the port number, and that no other "
                                               "program is connected to the converter."));

    // Another program holds the simulated line.
    const QString line = QString::fromStdString(m_line.devicePath());
    // A flock() lock belongs to the open file description, not to the process. The application's
    // own open of the line therefore meets this lock as if another program held it, though both
    // run in this process. O_NOCTTY keeps the terminal from becoming the test's controlling one.
    const int holder = ::open(m_line.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    typePort(line);
    QCOMPARE(stayed(), line + QStringLiteral(" is in use by another program. Close it there, then press Next again."));
    ::close(holder);
    // Closing the descriptor released the lock. The typed port is still in the field, so the same
    // Next now succeeds.
    m_ui->click(m_ui->item(QStringLiteral("nextButton")));
    QTRY_COMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.pageName")).toString(), QStringLiteral("configuration"));
}

void TestPages::savedPortAndBaudArePreselected_data()
{
    QTest::addColumn<int>("saved");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("listed"); // the system lists the saved port
    QTest::newRow("9600 stays, port typed") << 9600 << "9600" << false;
    QTest::newRow("300 stays, port listed") << 300 << "300" << true;
    // 2000 is not offered in the box, so 2400 must be shown, both there and in the page's own
    // baudrate; the other two rows must come through unchanged.
    QTest::newRow("the bus's 2000 becomes 2400") << 2000 << "2400" << false;
}

void TestPages::savedPortAndBaudArePreselected()
{
    QFETCH(int, saved);
    QFETCH(QString, shown);
    QFETCH(bool, listed);
    const QString port = QStringLiteral("/tmp/taveloconf-sim");
    // Replaces the system's port list. /dev/ttyUSB0 stands first in it in every row, so a page
    // that simply took the first entry instead of the saved port would fail.
    BackendService::instance()->setPortLister([port, listed]() {
        QList<BackendService::PortInfo> ports{{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("USB converter"), QString()}};
        if (listed)
            ports.append({port, QStringLiteral("Simulated line"), QString()});
        return ports;
    });
    QObject* bus = channel()->property("mbus").value<QObject*>();
    QVERIFY(bus->setProperty("baud", saved));
    QVERIFY(bus->setProperty("port", port));
    openSerialPage();
    // The page has read its ports by now; the lister is taken off at once so that later tests
    // don't see the invented ones.
    BackendService::instance()->setPortLister(nullptr);
    QCOMPARE(m_ui->property(QStringLiteral("serialBaudBox"), "currentText").toString(), shown);
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.baudrate")).toString(), shown);
    // The channel opens on its saved port: chosen from the list when the system lists it,
    // typed in manual mode otherwise (reopening the demo channel needs no click).
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.manual")).toBool(), !listed);
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.device")).toString(), port);
    // The manual field holds the saved port in both modes, so switching to Manual starts from it
    // even when the port was chosen from the list.
    QCOMPARE(m_ui->property(QStringLiteral("serialManualField"), "text").toString(), port);
    if (listed)
        QCOMPARE(m_ui->property(QStringLiteral("serialPortBox"), "currentText").toString(), port + QStringLiteral(" (Simulated line)"));

    // Back forgets the bus.
    m_ui->click(m_ui->item(QStringLiteral("backButton")));
    QTRY_COMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.pageName")).toString(), QStringLiteral("landing"));
    QVERIFY(m_ui->evaluate(QStringLiteral("mbus === null")).toBool());
}

void TestPages::removingAChannelAsksAndForgetsIt()
{
    m_ui->click(m_ui->item(QStringLiteral("channelRemoveButton")));
    QTRY_VERIFY(m_ui->property(QStringLiteral("warningDialog"), "opened").toBool());
    // While the dialog is still asking, the channel must remain; only accepting removes it.
    QCOMPARE(m_ui->evaluate(QStringLiteral("setup.projectsCount()")).toInt(), 1);
    m_ui->click(m_ui->item(QStringLiteral("warningAcceptButton")));
    QTRY_COMPARE(m_ui->evaluate(QStringLiteral("setup.projectsCount()")).toInt(), 0);
    QTRY_VERIFY(m_ui->item(QStringLiteral("noChannelText"))->isVisible());
}

void TestPages::collapsedGatewayStaysCollapsedAfterReload()
{
    QObject* bus = channel()->property("mbus").value<QObject*>();
    QVERIFY(bus->setProperty("port", QString::fromStdString(m_line.devicePath())));
    QVERIFY(bus->setProperty("baud", 9600));
    openSerialPage();
    enterConfiguration();
    m_ui->click(m_ui->item(QStringLiteral("rescanButton")));
    QVERIFY(m_ui->waitUntilBusQuiet());
    // The gateways come from the scan of the default building, not from the project. The checks at
    // the end count on three of them in tree rows 0 to 2.
    QCOMPARE(m_ui->evaluate(QStringLiteral("mbus.gatewaysCount()")).toInt(), 3);

    // The first gateway, with the heat-cost allocators of the lower floors below it.
    QQuickItem* tree = m_ui->item(QStringLiteral("deviceTree"));
    const QString gateway = QStringLiteral("31400101");
    const QString meter = QStringLiteral("70010003");
    const QString shownOpen = QStringLiteral("tree.isExpanded(tree.model.index(%1, 0))");
    const qreal y = m_ui->treeRowY(gateway);
    QVERIFY(y > 0);
    // A meter can stand below several gateways, so the row is looked up below this one. treeRowY()
    // gives -1 when no such row is shown, which is how the collapse is checked further down.
    QVERIFY(m_ui->treeRowY(meter, gateway) > 0);
    m_ui->doubleClickAt(tree, QPointF(60, y));
    QTRY_VERIFY(!UiSession::evaluateOn(tree, QStringLiteral("Tools.getBindingData(tree.model, tree.indexAt(40, %1)).expanded").arg(y)).toBool());
    QCOMPARE(m_ui->treeRowY(meter, gateway), -1.0);

    QTemporaryDir folder;
    saveAndReopen(folder.filePath(QStringLiteral("haus.pro")));
    openSerialPage();
    enterConfiguration();
    // The reload closed the old configuration page and its tree with it; the item must be looked
    // up on the new page.
    tree = m_ui->item(QStringLiteral("deviceTree"));
    QTRY_VERIFY(m_ui->treeRowY(gateway) > 0);
    // Waiting for row 1 to be open comes first: only then has the new tree expanded its gateways,
    // and a closed row 0 means that the saved state was kept and not merely that expanding had yet
    // to happen.
    QTRY_VERIFY(UiSession::evaluateOn(tree, shownOpen.arg(1)).toBool());
    QCOMPARE(m_ui->treeRowY(meter, gateway), -1.0);
    QVERIFY(!UiSession::evaluateOn(tree, shownOpen.arg(0)).toBool());
    QVERIFY(UiSession::evaluateOn(tree, shownOpen.arg(2)).toBool());
}

void TestPages::savedProjectAppliesAWhitelistWishWithoutRefresh()
{
    QObject* bus = channel()->property("mbus").value<QObject*>();
    QVERIFY(bus->setProperty("port", QString::fromStdString(m_line.devicePath())));
    QVERIFY(bus->setProperty("baud", 9600));
    openSerialPage();
    enterConfiguration();
    // The third gateway, typed in and read.
    m_ui->evaluate(QStringLiteral("mbus.addGateway('36 03 45 58 31 40 01 03'); mbus.refreshGateways()"));
    QVERIFY(m_ui->waitUntilBusQuiet());
    QTemporaryDir folder;
    saveAndReopen(folder.filePath(QStringLiteral("haus.pro")));

    // Meanwhile someone took the first entry off the third gateway: the project's count and
    // slots of that gateway are one too high, and an add sent on them would be ignored.
    const sim::SimAddress gatewayAddress = sim::simGatewayAddress(31400103, 0x03);
    // Changed on the line behind the application's back, while the project file still has the old
    // list. The count is read after the erase, so it is what the gateway really holds.
    QVERIFY(m_line.updateGateway(gatewayAddress, [](sim::SimGateway& g) { g.whitelist.erase(g.whitelist.begin()); }));
    const size_t held = m_line.gateway(gatewayAddress)->whitelist.size();

    openSerialPage();
    enterConfiguration();
    // No refresh: the meter is ticked and applied straight from the loaded project.
    const QString meterId = QStringLiteral("63030041");
    const QString gatewayId = QStringLiteral("31400103");
    QQuickItem* tree = m_ui->item(QStringLiteral("deviceTree"));
    // The search narrows the tree to this meter, which brings its row into reach of the click.
    m_ui->evaluate(QStringLiteral("mbus.filter.search = '%1'").arg(meterId));
    QTRY_VERIFY(m_ui->treeRowY(meterId, gatewayId) > 0);
    m_ui->clickAt(tree, QPointF(60, m_ui->treeRowY(meterId, gatewayId)));
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice.id")).toString(), meterId);
    m_ui->click(m_ui->item(QStringLiteral("detailsGeneralTab")));
    m_ui->click(m_ui->item(QStringLiteral("detailsWhitelistBox")));
    m_ui->click(m_ui->item(QStringLiteral("detailsApplyButton")));
    QVERIFY(m_ui->waitUntilBusQuiet());

    // Read from the simulated gateway and not from the model: the application may believe in an
    // add that the gateway ignored.
    const std::vector<sim::SimWhitelistEntry> entries = m_line.gateway(gatewayAddress)->whitelist;
    QCOMPARE(entries.size(), held + 1);
    QCOMPARE(QString::fromStdString(sim::simIdText(entries.back().address)), meterId);
    // Entries are numbered from slot 8, so the appended one has index held and slot 8 + held. With
    // 5 entries left after the erase that is 13; the stale count of 6 would have led to 14.
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.shownDevice.whiteListSlot")).toInt(), int(8 + held));
    QTRY_VERIFY(!m_ui->property(QStringLiteral("detailsWhitelistBox"), "dirty").toBool());
    QCOMPARE(m_ui->property(QStringLiteral("toastText"), "text").toString(),
             QStringLiteral("Meter 63030041 on receiver 31400103: whitelisted"));

    // The line goes back to the building as it was for the next test.
    std::string error;
    QVERIFY2(m_line.loadDefaultScenario(&error), error.c_str());
}

// The slots run in the order in which they are declared in the class, with init() and cleanup()
// around each.
QTEST_MAIN(TestPages)
#include "tst_pages.moc"
