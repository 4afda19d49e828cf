// The bus: which scan replies are gateways, gateways typed by hand, the device list and tree,
// the debounced filter pass, and why a line could not be opened.
#include "viewmodel/FilterData.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/TaveloItemModel.h"
#include "viewmodel/TaveloProxyModel.h"

#include "mbuslink/mbus.h"
#include "project/LogCapture.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardItem>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// A CI 0x72 reply header: identification 12345678, the given manufacturer and medium.
mbus_frame replyFrame(uint16_t manufacturer, unsigned char medium, bool truncated = false)
{
    // Value initialisation zeroes every field not set below, so the frame holds no stray bytes.
    mbus_frame frame{};
    frame.type = MBUS_FRAME_TYPE_LONG;
    frame.control = 0x08;
    frame.control_information = MBUS_CONTROL_INFO_RESP_VARIABLE;
    // Both numbers go low byte first: 78 56 34 12 is read back as 12345678, and manufacturer
    // 0x4558 is stored as 58 45. The version 0x02 follows, then the medium, and the last four
    // bytes play no part in the address.
    const unsigned char header[12] = {0x78, 0x56, 0x34, 0x12, static_cast<unsigned char>(manufacturer & 0xFF),
                                      static_cast<unsigned char>(manufacturer >> 8), 0x02, medium, 0x01, 0x00, 0x00, 0x00};
    memcpy(frame.data, header, sizeof header);
    // Five bytes end in the middle of the manufacturer, after the identification and one more
    // byte. The whole header is still in the buffer, so only data_size tells the parser that the
    // reply is cut short.
    frame.data_size = truncated ? 5 : sizeof header;
    return frame;
}
}

// Each test builds its own GuiMbus, so no device list, filter or open port carries over from one
// test to the next. A slot ending in _data supplies the rows, and Qt Test runs the slot of the
// same name once per row.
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
        // A reply counts as a gateway only if manufacturer and medium both fit. The next two rows
        // change one of the two each, and the last keeps both right but shortens the frame.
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
        // The columns are int because that type prints and compares plainly in test data; the
        // casts bring the values back to the field widths of the frame.
        bus.handleScanReply(replyFrame(uint16_t(manufacturer), uchar(medium), truncated));
        // The text must be matched as well as the count, because three of the rows end with no
        // gateway and only the log tells a rejected device from a frame that could not be parsed.
        QVERIFY2(log.text().contains(logged), qPrintable(log.text()));
        QCOMPARE(bus.gatewaysCount(), gateways);
        if (gateways) {
            GuiGateway* gateway = bus.gateways().first();
            // Read from the left, the address is medium 36, version 02, manufacturer 4558 and
            // identification 12345678, so all four parts of the header must have reached it in the
            // right order.
            QCOMPARE(gateway->secondaryAddress(), 0x3602455812345678ull);
            QVERIFY(gateway->available());
        }
    }

    // A stored bus reaches the tree as one insertion of complete gateways; a bus that goes
    // takes its tree along in one reset. Views never see the rows one by one.
    void treeIsPublishedAndDroppedWhole()
    {
        QJsonObject stored;
        {
            // The inner scope destroys the source bus before anything is restored, so the second
            // bus has nothing but the JSON to build from.
            GuiMbus original;
            for (int g = 0; g < 3; ++g) {
                GuiGateway* gateway = original.findOrCreateGateway(0x3601455812345670ull + g);
                // Adding g * 10 + m keeps the twelve meter addresses distinct across gateways:
                // gateway 0 gets offsets 0 to 3, gateway 1 gets 10 to 13 and gateway 2 gets 20 to
                // 23.
                for (int m = 0; m < 4; ++m)
                    gateway->createMeter(0x0701043220000000ull + MbusSecondaryAddress(g * 10 + m));
            }
            original.serialize(stored);
        }
        LogCapture log;
        // Held by pointer so that the bus can be destroyed in the middle of the test while the
        // spies live on and keep their counts.
        auto bus = std::make_unique<GuiMbus>();
        // The spies watch the proxy, not the source model, since the proxy is what a view is
        // attached to.
        QAbstractItemModel* view = bus->proxyModel();
        QSignalSpy inserted(view, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(view, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(view, &QAbstractItemModel::modelReset);
        bus->deserialize(stored);
        QCOMPARE(inserted.count(), 1);
        // An invalid parent index means the insertion was made at the top level, so it was
        // gateways that arrived and not meters under a gateway already shown.
        QVERIFY(!inserted.at(0).at(0).value<QModelIndex>().isValid());
        // Argument 2 is the last inserted row. Three gateways in one go end at row 2; a row-by-row
        // insertion would have ended the first signal at row 0.
        QCOMPARE(inserted.at(0).at(2).toInt(), 2);
        QCOMPARE(view->rowCount(), 3);
        // No further insertion was signalled, so the four meters below each gateway must have been
        // in place when it was published.
        for (int g = 0; g < 3; ++g)
            QCOMPARE(view->rowCount(view->index(g, 0)), 4);

        bus->clearDevices();
        QCOMPARE(view->rowCount(), 0);
        QCOMPARE(reset.count(), 1);
        // Filling the bus again gives the destruction below a tree to drop; with an empty one the
        // second reset would prove little.
        bus->deserialize(stored);
        QCOMPARE(inserted.count(), 2);
        // Destroying a filled bus must look the same to a view as clearDevices: one more reset and
        // still no removed rows. Only the spies are read from here on, because view belonged to
        // the bus.
        bus.reset();
        QCOMPARE(removed.count(), 0);
        QCOMPARE(reset.count(), 2);
    }

    void sameGatewayTwiceIsAddedOnce()
    {
        LogCapture log;
        GuiMbus bus;
        QSignalSpy changed(&bus, &GuiMbus::gatewaysChanged);
        bus.handleScanReply(replyFrame(0x4558, 0x36));
        // The second reply is byte for byte the same, so it yields the same secondary address. It
        // must neither add a row nor emit gatewaysChanged, and it leaves only a log line.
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
        // Blanks are dropped before the digits are counted, so this text comes to the required 16.
        QTest::newRow("blanks inside") << "36 01 45 58 12 34 56 78" << 1;
        QTest::newRow("15 digits") << "360145581234567" << 0;
        QTest::newRow("17 digits") << "36014558123456780" << 0;
        // Digits 5 to 8 hold the manufacturer, here 0432 in place of 4558. The length is right, so
        // this row is refused for the maker alone.
        QTest::newRow("other maker") << "3601043212345678" << 0;
        // Medium 07 is accepted here although a scan reply with it is turned down: for typed text
        // only the length and the manufacturer decide.
        QTest::newRow("medium does not count") << "0701455812345678" << 1;
    }
    void addGatewayByText()
    {
        QFETCH(QString, text);
        QFETCH(int, gateways);
        LogCapture log;
        GuiMbus bus;
        bus.addGateway(text);
        // The repeat checks that typing an address twice does not add a second gateway; the
        // expected count stays at 1.
        bus.addGateway(text);
        QCOMPARE(bus.gatewaysCount(), gateways);
        if (text == "3601043212345678")
            QVERIFY(log.text().contains(QStringLiteral("adding non morva gateway (")));
        // A typed gateway has not answered yet, so it is listed as not available, unlike one that
        // came from a scan reply.
        if (gateways)
            QVERIFY(!bus.gateways().first()->available());
    }

    void clearDevicesEmptiesListAndTree()
    {
        GuiMbus bus;
        GuiGateway* gateway = bus.findOrCreateGateway(0x3601455812345678ull);
        gateway->createMeter(0x0701043220000001ull);
        bus.findOrCreateGateway(0x3601455812345679ull);
        // Only top-level rows are counted, and the meter sits below its gateway, so two gateways
        // with one meter make 2.
        QCOMPARE(bus.itemModel()->rowCount(), 2);
        bus.clearDevices();
        QCOMPARE(bus.gatewaysCount(), 0);
        QCOMPARE(bus.itemModel()->rowCount(), 0);
        // The filtered model is checked as well as its source, because it is the one shown and
        // must not keep rows whose gateways are gone.
        QCOMPARE(bus.getGuiModel()->rowCount(), 0);
    }

    void removeGatewayTakesItsRow()
    {
        GuiMbus bus;
        GuiGateway* first = bus.findOrCreateGateway(0x3601455812345678ull);
        first->createMeter(0x0701043220000001ull);
        GuiGateway* second = bus.findOrCreateGateway(0x3601455812345679ull);
        // The gateway takes itself out of the bus. The pointer first is not used again after this
        // call.
        first->remove();
        QCOMPARE(bus.gatewaysCount(), 1);
        QCOMPARE(bus.itemModel()->rowCount(), 1);
        // The count alone would not show which row went. The remaining item must still lead to the
        // second gateway; the cast makes both sides QObject pointers so that they can be compared.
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
        // Alternating two texts makes each of the ten calls a real change. Both texts occur in the
        // meter ending 20000001, and neither occurs in the one ending 30000002 or in the gateway's
        // address, so the outcome is the same whichever is applied last.
        for (int i = 0; i < 10; ++i)
            bus.filter()->setSearch(i % 2 ? QStringLiteral("2000000") : QStringLiteral("200000"));
        QVERIFY(passes.wait(2000));
        // wait returns at the first pass. The extra half second leaves room for a second one to
        // show up, without which the count of 1 would mean nothing.
        QTest::qWait(500);
        QCOMPARE(passes.count(), 1);
        // The gateway is shown for its matching meter; the other meter is hidden.
        QVERIFY(gateway->visible());
        // visible and matches are kept apart: the gateway does not contain the search text itself
        // and is shown only as the parent of a meter that does.
        QVERIFY(!gateway->matches());
        QVERIFY(matching->visible());
        QVERIFY(!other->visible());
        QCOMPARE(bus.getGuiModel()->rowCount(), 1);
        QCOMPARE(bus.getGuiModel()->rowCount(bus.getGuiModel()->index(0, 0)), 1);
    }

    void connectSaysWhyItFailed_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no port") << "" << "connectErrorNoPort";
        QTest::newRow("no such port") << "/dev/no-such-port" << "connectErrorNoSuchPort";
        QTest::newRow("a folder") << "/tmp" << "connectErrorNotSerial";
        // From here on the port column holds markers, not paths. The test body makes the file or
        // pseudo-terminal each one asks for and puts its real path in port; the first three rows
        // are used as they stand.
        QTest::newRow("a plain file") << "file" << "connectErrorNotSerial";
        QTest::newRow("no permission") << "unwritable" << "connectErrorPermission";
        QTest::newRow("locked by another program") << "locked terminal" << "connectErrorBusy";
        QTest::newRow("open on another channel") << "terminal open elsewhere" << "connectErrorBusy";
        QTest::newRow("a free terminal") << "terminal" << "";
    }
    void connectSaysWhyItFailed()
    {
        QFETCH(QString, port);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("port"));
        int master = -1;
        int locker = -1;
        // Declared at function level so that the port it opens in one of the rows stays held until
        // the test lets go of it.
        GuiMbus elsewhere;
        if (port == "file" || port == "unwritable") {
            QFile created(file);
            QVERIFY(created.open(QIODevice::WriteOnly));
            created.close();
            if (port == "unwritable") {
                // An empty permission set is mode 000, which makes opening for reading and writing
                // fail for an ordinary user.
                QVERIFY(created.setPermissions(QFileDevice::Permissions()));
                // Mode 000 stops everybody but root, who is stopped by a read-only sysfs entry.
                const int probe = ::open(QFile::encodeName(file).constData(), O_RDWR);
                if (probe >= 0) {
                    ::close(probe);
                    const char* readOnly = "/sys/devices/system/cpu/online";
                    const int again = ::open(readOnly, O_RDWR);
                    // errno is looked at only when open has failed. Any cause other than EACCES
                    // would lead to a different reason than the one this row expects, so the row
                    // is skipped in that case.
                    if (again >= 0 || errno != EACCES) {
                        if (again >= 0)
                            ::close(again);
                        QSKIP("nothing here refuses this user");
                    }
                    port = QString::fromLatin1(readOnly);
                } else {
                    port = file;
                }
            } else {
                port = file;
            }
        } else if (port.contains(QLatin1String("terminal"))) {
            // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the
            // test process. grantpt and unlockpt must both succeed before the other end can be
            // opened by name.
            master = ::posix_openpt(O_RDWR | O_NOCTTY);
            QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
            // ptsname returns a pointer to static storage, so the name is copied into a QString at
            // once.
            const QString terminal = QString::fromLatin1(::ptsname(master));
            if (port == "locked terminal") {
                locker = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
                // A flock belongs to the open file description, not to the process, so this
                // separate descriptor conflicts with the bus just as one from another program
                // would. LOCK_NB makes a failure return instead of blocking the test.
                QCOMPARE(::flock(locker, LOCK_EX | LOCK_NB), 0);
            } else if (port == "terminal open elsewhere") {
                elsewhere.setPort(terminal);
                elsewhere.setBaud(2400);
                // The other bus must really hold the terminal first, or the busy result below
                // would not be put to the test.
                QCOMPARE(elsewhere.connect(), 0);
            }
            port = terminal;
        }

        GuiMbus bus;
        QSignalSpy changed(&bus, &GuiMbus::connectErrorChanged);
        bus.setPort(port);
        bus.setBaud(2400);
        // connect returns 0 for success and 1 for failure; the cause is found only in
        // connectError.
        QCOMPARE(bus.connect(), reason.isEmpty() ? 0 : 1);
        QCOMPARE(bus.connectError(), reason);
        // A successful first connect leaves the reason empty as it was, so no change is signalled.
        // Each failing row goes from empty to a reason and signals once.
        QCOMPARE(changed.count(), reason.isEmpty() ? 0 : 1);

        // Let go by the other holder, the port opens and the reason goes.
        if (reason == QLatin1String("connectErrorBusy")) {
            // Closing the descriptor releases its flock. In this row elsewhere was never
            // connected, and its disconnect below is called all the same.
            if (locker >= 0)
                ::close(locker);
            elsewhere.disconnect();
            // The same bus is tried again, so an earlier failure must leave nothing behind that
            // blocks a later connect, and success must clear the old reason.
            QCOMPARE(bus.connect(), 0);
            QCOMPARE(bus.connectError(), QString());
        }
        // The bus gives up its end of the terminal before the master is closed. In rows where the
        // connect failed this runs on a bus with no open port.
        bus.disconnect();
        if (master >= 0)
            ::close(master);
    }

    void settersEmitOnlyOnChange()
    {
        GuiMbus bus;
        QSignalSpy baud(&bus, &GuiMbus::baudChanged);
        QSignalSpy idle(&bus, &GuiMbus::idleChanged);
        // The starting rate is pinned here because the next line sets the same value and must
        // count as no change. Of the three calls only the one to 9600 signals; a bus is idle from
        // the start, so setIdle(true) is silent too.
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
