#include "UiTestSupport.h"

#include "app/BackendService.h"
#include "app/TaveloApplicationSettings.h"
#include "project/SetupData.h"
#include "sim/SimLine.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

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
    void blankPortKeepsNextOnThePage();
    void savedPortAndBaudArePreselected_data();
    void savedPortAndBaudArePreselected();
    void removingAChannelAsksAndForgetsIt();
    void collapsedGatewayStaysCollapsedAfterReload();

private:
    QObject* channel(int row = 0) const;
    void openSerialPage();
    // From the serial-port page with the typed port to the configuration page, at rest.
    void enterConfiguration();

    std::unique_ptr<UiSession> m_ui;
    sim::SimLine m_line;
};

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

void TestPages::init()
{
    m_ui.reset(new UiSession());
    QVERIFY(m_ui->window());
    m_ui->evaluate(QStringLiteral("setup.createProject('Haus 7', 'Keller und Erdgeschoss')"));
    m_ui->settle(100);
    QVERIFY(channel());
}

void TestPages::cleanup()
{
    if (m_ui && m_ui->window() && m_ui->window()->isVisible())
        m_ui->evaluate(QStringLiteral("reset()"));
    m_ui.reset();
    BackendService::instance()->setup()->clear();
    BackendService::instance()->setup()->setSaveLocation(QString());
    const QStringList warnings = UiSession::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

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
    QQuickItem* card = nullptr;
    QTRY_VERIFY((card = m_ui->item(QStringLiteral("channelCard0")))
                && card->property("project").value<QObject*>() == channel() && card->isVisible());
    m_ui->click(UiSession::itemIn(card, QStringLiteral("channelOpenButton")));
    QTRY_COMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.pageName")).toString(), QStringLiteral("serial"));
    QTRY_VERIFY(!m_ui->evaluate(QStringLiteral("pages.busy")).toBool());
}

void TestPages::enterConfiguration()
{
    m_ui->click(m_ui->item(QStringLiteral("serialModeSwitchSwitch")));
    m_ui->click(m_ui->item(QStringLiteral("nextButton")));
    QTRY_COMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.pageName")).toString(), QStringLiteral("configuration"));
    QTRY_VERIFY(!m_ui->evaluate(QStringLiteral("pages.busy")).toBool());
}

void TestPages::cardCountsFollowTheGateways()
{
    QCOMPARE(m_ui->property(QStringLiteral("channelCounts"), "text").toString(), QStringLiteral("0 Gateways, 0 Meters"));
    QObject* bus = channel()->property("mbus").value<QObject*>();
    QVERIFY(bus);
    QMetaObject::invokeMethod(bus, "addGateway", Q_ARG(QString, QStringLiteral("36 01 45 58 31 40 01 02")));
    QTRY_COMPARE(m_ui->property(QStringLiteral("channelCounts"), "text").toString(), QStringLiteral("1 Gateway, 0 Meters"));
    for (const char* meter : {"0701044350010001", "0701044350010002", "0701044350010003"})
        m_ui->evaluate(QStringLiteral("(function() { var m = setup.getProjectsModel(); var bus = Tools.getBindingData(m, m.index(0, 0)).mbus;"
                                      " bus.getGuiModel().data(bus.getGuiModel().index(0, 0), 257).addMeter('%1') })()")
                           .arg(QLatin1String(meter)));
    QTRY_COMPARE(m_ui->property(QStringLiteral("channelCounts"), "text").toString(), QStringLiteral("1 Gateway, 3 Meters"));
    QMetaObject::invokeMethod(bus, "addGateway", Q_ARG(QString, QStringLiteral("3601455831400103")));
    QTRY_COMPARE(m_ui->property(QStringLiteral("channelCounts"), "text").toString(), QStringLiteral("2 Gateways, 3 Meters"));
}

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
    QTRY_VERIFY(m_ui->property(QStringLiteral("saveWarningDialog"), "opened").toBool());
    QVERIFY(m_ui->window()->isVisible());
    m_ui->click(m_ui->item(QStringLiteral("saveWarningCancelButton")));
    QTRY_VERIFY(!m_ui->property(QStringLiteral("saveWarningDialog"), "visible").toBool());
    QVERIFY(m_ui->window()->isVisible());

    m_ui->key(Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(m_ui->property(QStringLiteral("saveWarningDialog"), "opened").toBool());
    m_ui->click(m_ui->item(QStringLiteral("saveWarningProceedButton")));
    QTRY_VERIFY(!m_ui->window()->isVisible());
}

void TestPages::blankPortKeepsNextOnThePage()
{
    openSerialPage();
    const auto portEmptyLogged = [](const QSignalSpy& spy) {
        for (const QList<QVariant>& line : spy) {
            if (line.first().toString().endsWith(QLatin1String("the port is empty")))
                return true;
        }
        return false;
    };
    // A system that lists no serial port: the automatic list is empty and "next" stays.
    m_ui->evaluate(QStringLiteral("pages.currentItem.ports = []; pages.currentItem.updateDevice()"));
    QCOMPARE(m_ui->property(QStringLiteral("serialPortBox"), "count").toInt(), 0);
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.device")).toString(), QString());
    {
        QSignalSpy logged(BackendService::instance(), &BackendService::newLogEntry);
        m_ui->click(m_ui->item(QStringLiteral("nextButton")));
        m_ui->settle(500);
        QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.pageName")).toString(), QStringLiteral("serial"));
        QVERIFY(portEmptyLogged(logged));
    }

    // Blanks typed by hand are no port either.
    m_ui->click(m_ui->item(QStringLiteral("serialModeSwitchSwitch")));
    m_ui->click(m_ui->item(QStringLiteral("serialManualField")));
    m_ui->type(QStringLiteral("   "));
    QSignalSpy logged(BackendService::instance(), &BackendService::newLogEntry);
    m_ui->click(m_ui->item(QStringLiteral("nextButton")));
    m_ui->settle(500);
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.pageName")).toString(), QStringLiteral("serial"));
    QVERIFY(portEmptyLogged(logged));

    // A port that cannot be opened keeps the page too.
    m_ui->key(Qt::Key_A, Qt::ControlModifier);
    m_ui->type(QStringLiteral("/dev/no-such-port"));
    m_ui->click(m_ui->item(QStringLiteral("nextButton")));
    m_ui->settle(500);
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.pageName")).toString(), QStringLiteral("serial"));
}

void TestPages::savedPortAndBaudArePreselected_data()
{
    QTest::addColumn<int>("saved");
    QTest::addColumn<QString>("shown");
    QTest::newRow("9600 stays") << 9600 << "9600";
    QTest::newRow("300 stays") << 300 << "300";
    QTest::newRow("the bus's 2000 becomes 2400") << 2000 << "2400";
}

void TestPages::savedPortAndBaudArePreselected()
{
    QFETCH(int, saved);
    QFETCH(QString, shown);
    QObject* bus = channel()->property("mbus").value<QObject*>();
    QVERIFY(bus->setProperty("baud", saved));
    QVERIFY(bus->setProperty("port", QStringLiteral("/tmp/taveloconf-sim")));
    openSerialPage();
    QCOMPARE(m_ui->property(QStringLiteral("serialBaudBox"), "currentText").toString(), shown);
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.baudrate")).toString(), shown);
    // The saved port is one click away even when the system does not list it.
    QCOMPARE(m_ui->property(QStringLiteral("serialManualField"), "text").toString(), QStringLiteral("/tmp/taveloconf-sim"));
    m_ui->click(m_ui->item(QStringLiteral("serialModeSwitchSwitch")));
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.device")).toString(), QStringLiteral("/tmp/taveloconf-sim"));

    // Back forgets the bus.
    m_ui->click(m_ui->item(QStringLiteral("backButton")));
    QTRY_COMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.pageName")).toString(), QStringLiteral("landing"));
    QVERIFY(m_ui->evaluate(QStringLiteral("mbus === null")).toBool());
}

void TestPages::removingAChannelAsksAndForgetsIt()
{
    m_ui->click(m_ui->item(QStringLiteral("channelRemoveButton")));
    QTRY_VERIFY(m_ui->property(QStringLiteral("warningDialog"), "opened").toBool());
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
    QCOMPARE(m_ui->evaluate(QStringLiteral("mbus.gatewaysCount()")).toInt(), 3);

    // The first gateway, with the heat-cost allocators of the lower floors below it.
    QQuickItem* tree = m_ui->item(QStringLiteral("deviceTree"));
    const QString gateway = QStringLiteral("31400101");
    const QString meter = QStringLiteral("70010003");
    const QString shownOpen = QStringLiteral("tree.isExpanded(tree.model.index(%1, 0))");
    const qreal y = m_ui->treeRowY(gateway);
    QVERIFY(y > 0);
    QVERIFY(m_ui->treeRowY(meter, gateway) > 0);
    m_ui->doubleClickAt(tree, QPointF(60, y));
    QTRY_VERIFY(!UiSession::evaluateOn(tree, QStringLiteral("Tools.getBindingData(tree.model, tree.indexAt(40, %1)).expanded").arg(y)).toBool());
    QCOMPARE(m_ui->treeRowY(meter, gateway), -1.0);

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("haus.pro"));
    QVERIFY(m_ui->evaluate(QStringLiteral("setup.save('%1')").arg(file)).toBool());
    m_ui->evaluate(QStringLiteral("reset(); setup.clear(); setup.load('%1')").arg(file));
    QTRY_COMPARE(m_ui->evaluate(QStringLiteral("pages.depth")).toInt(), 1);
    QTRY_COMPARE(m_ui->evaluate(QStringLiteral("setup.projectsCount()")).toInt(), 1);
    openSerialPage();
    enterConfiguration();
    tree = m_ui->item(QStringLiteral("deviceTree"));
    QTRY_VERIFY(m_ui->treeRowY(gateway) > 0);
    QTRY_VERIFY(UiSession::evaluateOn(tree, shownOpen.arg(1)).toBool());
    QCOMPARE(m_ui->treeRowY(meter, gateway), -1.0);
    QVERIFY(!UiSession::evaluateOn(tree, shownOpen.arg(0)).toBool());
    QVERIFY(UiSession::evaluateOn(tree, shownOpen.arg(2)).toBool());
}

QTEST_MAIN(TestPages)
#include "tst_pages.moc"
