// The bus: which scan replies are gateways, gateways typed by hand, the device list and tree,
// and the debounced filter pass.
#include "viewmodel/FilterData.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/TaveloItemModel.h"
#include "viewmodel/TaveloProxyModel.h"

#include "mbuslink/mbus.h"
#include "project/LogCapture.h"

#include <QSignalSpy>
#include <QStandardItem>
#include <QtTest>

namespace {
// A CI 0x72 reply header: identification 12345678, the given manufacturer and medium.
mbus_frame replyFrame(uint16_t manufacturer, unsigned char medium, bool truncated = false)
{
    mbus_frame frame{};
    frame.type = MBUS_FRAME_TYPE_LONG;
    frame.control = 0x08;
    frame.control_information = MBUS_CONTROL_INFO_RESP_VARIABLE;
    const unsigned char header[12] = {0x78, 0x56, 0x34, 0x12, static_cast<unsigned char>(manufacturer & 0xFF),
                                      static_cast<unsigned char>(manufacturer >> 8), 0x02, medium, 0x01, 0x00, 0x00, 0x00};
    memcpy(frame.data, header, sizeof header);
    frame.data_size = truncated ? 5 : sizeof header;
    return frame;
}
}

class TestGuiMbus : public QObject
{
    Q_OBJECT

private slots:
    void scanReplies_data()
    {
        QTest::addColumn<int>("manufacturer");
        QTest::addColumn<int>("medium");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("gateways");
        QTest::newRow("gateway") << 0x4558 << 0x36 << false << "got response from \"12345678\"" << 1;
        QTest::newRow("maker's meter") << 0x4558 << 0x07 << false << "not a gateway" << 0;
        QTest::newRow("other maker") << 0x0432 << 0x36 << false << "not a gateway" << 0;
        QTest::newRow("cut short") << 0x4558 << 0x36 << true << "parsing frame data failed" << 0;
    }
    void scanReplies()
    {
        QFETCH(int, manufacturer);
        QFETCH(int, medium);
        QFETCH(bool, truncated);
        QFETCH(QString, logged);
        QFETCH(int, gateways);
        LogCapture log;
        GuiMbus bus;
        bus.handleScanReply(replyFrame(uint16_t(manufacturer), uchar(medium), truncated));
        QVERIFY2(log.text().contains(logged), qPrintable(log.text()));
        QCOMPARE(bus.gatewaysCount(), gateways);
        if (gateways) {
            GuiGateway* gateway = bus.gateways().first();
            QCOMPARE(gateway->secondaryAddress(), 0x3602455812345678ull);
            QVERIFY(gateway->available());
        }
    }

    void sameGatewayTwiceIsAddedOnce()
    {
        LogCapture log;
        GuiMbus bus;
        QSignalSpy changed(&bus, &GuiMbus::gatewaysChanged);
        bus.handleScanReply(replyFrame(0x4558, 0x36));
        bus.handleScanReply(replyFrame(0x4558, 0x36));
        QCOMPARE(bus.gatewaysCount(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(bus.itemModel()->rowCount(), 1);
        QVERIFY(log.text().contains(QStringLiteral("gateway already in list: \"12345678\"")));
    }

    void addGatewayByText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("gateways");
        QTest::newRow("blanks inside") << "36 01 45 58 12 34 56 78" << 1;
        QTest::newRow("15 digits") << "360145581234567" << 0;
        QTest::newRow("17 digits") << "36014558123456780" << 0;
        QTest::newRow("other maker") << "3601043212345678" << 0;
        QTest::newRow("medium does not count") << "0701455812345678" << 1;
    }
    void addGatewayByText()
    {
        QFETCH(QString, text);
        QFETCH(int, gateways);
        LogCapture log;
        GuiMbus bus;
        bus.addGateway(text);
        bus.addGateway(text);
        QCOMPARE(bus.gatewaysCount(), gateways);
        if (text == "3601043212345678")
            QVERIFY(log.text().contains(QStringLiteral("adding non morva gateway (")));
        if (gateways)
            QVERIFY(!bus.gateways().first()->available());
    }

    void clearDevicesEmptiesListAndTree()
    {
        GuiMbus bus;
        GuiGateway* gateway = bus.findOrCreateGateway(0x3601455812345678ull);
        gateway->createMeter(0x0701043220000001ull);
        bus.findOrCreateGateway(0x3601455812345679ull);
        QCOMPARE(bus.itemModel()->rowCount(), 2);
        bus.clearDevices();
        QCOMPARE(bus.gatewaysCount(), 0);
        QCOMPARE(bus.itemModel()->rowCount(), 0);
        QCOMPARE(bus.getGuiModel()->rowCount(), 0);
    }

    void removeGatewayTakesItsRow()
    {
        GuiMbus bus;
        GuiGateway* first = bus.findOrCreateGateway(0x3601455812345678ull);
        first->createMeter(0x0701043220000001ull);
        GuiGateway* second = bus.findOrCreateGateway(0x3601455812345679ull);
        first->remove();
        QCOMPARE(bus.gatewaysCount(), 1);
        QCOMPARE(bus.itemModel()->rowCount(), 1);
        QCOMPARE(bus.itemModel()->item(0)->data(TaveloEnums::BindingRole).value<QObject*>(), static_cast<QObject*>(second));
        // The address is free again.
        bus.addGateway(QStringLiteral("3601455812345678"));
        QCOMPARE(bus.gatewaysCount(), 2);
    }

    void tenFilterChangesOnePass()
    {
        GuiMbus bus;
        GuiGateway* gateway = bus.findOrCreateGateway(0x3601455812345678ull);
        GuiMeter* matching = gateway->createMeter(0x0701043220000001ull);
        GuiMeter* other = gateway->createMeter(0x0701043230000002ull);
        QSignalSpy passes(bus.proxyModel(), &TaveloProxyModel::invalidated);
        for (int i = 0; i < 10; ++i)
            bus.filter()->setSearch(i % 2 ? QStringLiteral("2000000") : QStringLiteral("200000"));
        QVERIFY(passes.wait(2000));
        QTest::qWait(500);
        QCOMPARE(passes.count(), 1);
        // The gateway is shown for its matching meter; the other meter is hidden.
        QVERIFY(gateway->visible());
        QVERIFY(!gateway->matches());
        QVERIFY(matching->visible());
        QVERIFY(!other->visible());
        QCOMPARE(bus.getGuiModel()->rowCount(), 1);
        QCOMPARE(bus.getGuiModel()->rowCount(bus.getGuiModel()->index(0, 0)), 1);
    }

    void settersEmitOnlyOnChange()
    {
        GuiMbus bus;
        QSignalSpy baud(&bus, &GuiMbus::baudChanged);
        QSignalSpy idle(&bus, &GuiMbus::idleChanged);
        QCOMPARE(bus.baud(), 2000);
        bus.setBaud(2000);
        bus.setIdle(true);
        bus.setBaud(9600);
        QCOMPARE(baud.count(), 1);
        QCOMPARE(idle.count(), 0);
    }
};

QTEST_MAIN(TestGuiMbus)
#include "tst_guimbus.moc"
