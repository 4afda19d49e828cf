// The device base: identity texts from the secondary address, search matching, primary address.
#include "viewmodel/GuiDevice.h"

#include "project/LogCapture.h"

#include <QSignalSpy>
#include <QStandardItem>
#include <QtTest>

namespace {
// Medium 0x07, version 0x01, manufacturer 0x2C2D (KAM), identification number 12345678.
const MbusSecondaryAddress kAddress = 0x07012C2D12345678ull;

// The smallest device that can be created. Its filter accepts everything, so what the tests see
// comes from the base class.
class PlainDevice : public GuiDevice
{
public:
    explicit PlainDevice(MbusSecondaryAddress address) : GuiDevice(address, nullptr) {}
    bool matchesFilter(FilterData*) override { return true; }
};
}

class TestGuiDevice : public QObject
{
    Q_OBJECT

private slots:
    void identityFromAddress()
    {
        PlainDevice device(kAddress);
        QCOMPARE(device.secondaryId(), QStringLiteral("07 01 2C 2D 12 34 56 78"));
        // The id is the low half of the address written as hexadecimal digits, and the name starts
        // out equal to it.
        QCOMPARE(device.id(), QStringLiteral("12345678"));
        QCOMPARE(device.name(), QStringLiteral("12345678"));
        // The manufacturer code packs three letters of five bits each, with A as 1: 0x2C2D splits
        // into 11, 1 and 13, which gives K, A and M.
        QCOMPARE(device.manufacturer(), QStringLiteral("KAM"));
        QCOMPARE(int(device.version()), 1);
        QVERIFY(!device.medium().isEmpty());
        QVERIFY(device.visible());
        QVERIFY(device.matches());
        QCOMPARE(device.tab(), 0);
        QVERIFY(device.primaryId());
        QCOMPARE(device.primaryId()->value(), QString());
        QVERIFY(!device.primaryId()->dirty());
        // The tree item carries a pointer back to its device under role 257, which is Qt::UserRole
        // + 1. Code that reads the tree finds the object through it.
        QCOMPARE(device.treeItem()->data(257).value<QObject*>(), static_cast<QObject*>(&device));
        // Without C++ ownership the QML engine could delete a device that it was handed; this one
        // even lives on the stack.
        QCOMPARE(QQmlEngine::objectOwnership(&device), QQmlEngine::CppOwnership);
        delete device.treeItem(); // owned by the tree model once there is one
    }

    void settersEmitOnlyOnChange()
    {
        PlainDevice device(kAddress);
        QSignalSpy name(&device, &GuiDevice::nameChanged);
        QSignalSpy visible(&device, &GuiDevice::visibleChanged);
        // Name and visibility are set to the values they already have, so neither signal may fire.
        // Further down, the second setVisible(false) is such a repeat too.
        device.setName(QStringLiteral("12345678"));
        device.setVisible(true);
        QCOMPARE(name.count(), 0);
        QCOMPARE(visible.count(), 0);
        device.setName(QStringLiteral("Kitchen"));
        device.setVisible(false);
        device.setVisible(false);
        QCOMPARE(name.count(), 1);
        QCOMPARE(visible.count(), 1);
        delete device.treeItem();
    }

    void search_data()
    {
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("matches");
        QTest::newRow("empty") << "" << "" << true;
        QTest::newRow("only blanks") << "" << "   " << true;
        QTest::newRow("manufacturer other case") << "" << "kam" << true;
        QTest::newRow("id part") << "" << "3456" << true;
        // Matches across the blank, because the secondary id is searched in its spaced form, "07
        // 01 2C 2D ...", whatever the case.
        QTest::newRow("secondary id with blank") << "" << "2c 2d" << true;
        QTest::newRow("trimmed") << "" << "  12345678 " << true;
        QTest::newRow("primary address exact case") << "abc" << "abc" << true;
        // The primary address is compared with its case, unlike the manufacturer and the secondary
        // id above.
        QTest::newRow("primary address other case") << "ABC" << "abc" << false;
        QTest::newRow("nothing") << "" << "zzz" << false;
        QTest::newRow("device type is not searched") << "" << "meter" << false;
    }
    void search()
    {
        QFETCH(QString, primary);
        QFETCH(QString, search);
        QFETCH(bool, matches);
        PlainDevice device(kAddress);
        device.setMedium(QString()); // only the fields named in the rows may match
        device.primaryId()->setValue(primary);
        QCOMPARE(device.matchesSearchText(search), matches);
        delete device.treeItem();
    }

    void applyRefusesNonDecimalAddress()
    {
        LogCapture log;
        PlainDevice device(kAddress);
        device.primaryId()->setValue(QStringLiteral("12a"));
        // The refusal leaves the typed text and its dirty mark alone, so the input is not lost and
        // still counts as unapplied.
        device.apply();
        QVERIFY(log.text().contains(QStringLiteral("address is not an int: \"12a\"")));
        QVERIFY(device.primaryId()->dirty());
        QCOMPARE(device.primaryId()->value(), QStringLiteral("12a"));
        delete device.treeItem();
    }

    void resetDiscardsPrimaryAddress()
    {
        PlainDevice device(kAddress);
        device.primaryId()->setValue(QStringLiteral("5"));
        // The address was empty when the device was made and 5 was never applied, so reset goes
        // back to the empty text.
        device.reset();
        QCOMPARE(device.primaryId()->value(), QString());
        QVERIFY(!device.primaryId()->dirty());
        delete device.treeItem();
    }

    void postedWorkSkipsDeletedObjects()
    {
        auto* alive = new PlainDevice(kAddress);
        auto* gone = new PlainDevice(kAddress);
        int ran = 0;
        // The two jobs add different amounts, so the sum tells which of them ran: 1 is right,
        // while 10 or 11 would mean that the deleted object's job ran too.
        GuiMbusEntity::post(alive, [&]() { ++ran; });
        GuiMbusEntity::post(gone, [&]() { ran += 10; });
        // Both jobs are still queued at this point, as the event loop has not run since they were
        // posted. The deletion therefore comes before the job.
        delete gone->treeItem();
        delete gone;
        QTRY_COMPARE(ran, 1);
        // QTRY_COMPARE returns once ran is 1, so one more round of events gives a leftover job the
        // chance to show itself.
        QCoreApplication::processEvents();
        QCOMPARE(ran, 1);
        delete alive->treeItem();
        delete alive;
    }

    void invokeRunsOnTheObjectsThread()
    {
        PlainDevice device(kAddress);
        QThread* ranOn = nullptr;
        // The signal is emitted on the worker but has to be handled on the thread the device lives
        // on. The worker is joined before the check, so the function can only run later, from this
        // thread's event loop.
        std::thread worker([&]() { emit device.invoke([&]() { ranOn = QThread::currentThread(); }); });
        worker.join();
        QTRY_COMPARE(ranOn, QThread::currentThread());
        delete device.treeItem();
    }
};

QTEST_MAIN(TestGuiDevice)
#include "tst_guidevice.moc"
