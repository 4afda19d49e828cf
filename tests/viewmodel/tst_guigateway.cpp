// The gateway's mode choices, and gateways and meters that QML makes on its own (no bus, no
// gateway): every command is refused with a log line, callbacks still hear of it once.
#include "viewmodel/DataObject.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include "project/LogCapture.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {
const MbusSecondaryAddress kGateway = 0x3601455812345678ull;

// Writes each choice as text=value, for example "T=2", so that one list comparison checks texts,
// values and order. An object of another type becomes "?" and fails the comparison instead of
// crashing it.
QStringList choices(const GuiGateway& gateway)
{
    QStringList result;
    for (QObject* object : gateway.availableTransmissionModel()) {
        auto* choice = qobject_cast<DataObject*>(object);
        result << (choice ? choice->text() + QLatin1Char('=') + choice->value() : QStringLiteral("?"));
    }
    return result;
}
}

class TestGuiGateway : public QObject
{
    Q_OBJECT

private slots:
    void modeChoicesFollowFirmware()
    {
        GuiMbus bus;
        GuiGateway* gateway = bus.findOrCreateGateway(kGateway);
        QSignalSpy changed(gateway, &GuiGateway::availableTransmissionModelChanged);
        // Values are those of transmissionMode; C&T only where RSSI and age are supported.
        QCOMPARE(choices(*gateway), QStringList({"S=1", "T=2", "C=3"}));
        // The first call changes the flag and announces the longer list. Repeating the same value
        // below must stay silent, so the count remains 1.
        gateway->setSupportsRssiAndAge(true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(choices(*gateway), QStringList({"S=1", "T=2", "C=3", "C+T=4"}));
        gateway->setSupportsRssiAndAge(true);
        QCOMPARE(changed.count(), 1);
        // The same objects each time: QML may keep them while the gateway lives.
        QCOMPARE(gateway->availableTransmissionModel().first(), gateway->availableTransmissionModel().first());
        // Losing the support takes the fourth choice away again, and that is announced like its
        // arrival.
        gateway->setSupportsRssiAndAge(false);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(choices(*gateway).size(), 3);
    }

    void qmlMadeGatewayRefusesCommands()
    {
        LogCapture log;
        GuiGateway gateway;
        QCOMPARE(choices(gateway).size(), 3);
        // A counter and a status are kept for the callback: the counter shows that it came exactly
        // once, the status that it reported failure.
        int readCalls = 0;
        int readStatus = -1;
        gateway.readWithCallback([&](MbusResult<void*> r) {
            ++readCalls;
            readStatus = r.status;
        });
        int refreshCalls = 0;
        // Starts as true so that only a callback reporting false can satisfy the check at the end.
        bool refreshed = true;
        gateway.refreshWithCallback([&](bool ok) {
            ++refreshCalls;
            refreshed = ok;
        });
        // Mode 3 can't be applied without a bus, so it remains a pending change and reset takes it
        // back to the initial 1.
        gateway.transmissionMode()->setValue(3);
        gateway.apply();
        gateway.reset();
        QCOMPARE(gateway.transmissionMode()->value(), 1);
        gateway.refresh();
        gateway.deleteMeterList();
        gateway.deleteWhiteList();
        gateway.deleteAllMeters();
        gateway.addMeter(QStringLiteral("07 01 04 32 20 00 00 01"));
        gateway.readMeterInfo(0x0701043220000001ull);
        gateway.changeWhitelistedOfMetersRemotelyTo(true);
        gateway.changeWhitelistedOfMetersRemotelyTo(false);
        gateway.testMeterConnections();
        gateway.enterInstallationMode(QJSValue());
        int addStatus = -1;
        gateway.addToWhitelist(0x0701043220000001ull, [&](MbusResult<void*> r) { addStatus = r.status; });
        QJsonObject saved;
        // Saving needs no bus and works on such a gateway as well.
        gateway.serialize(saved);
        QVERIFY(saved.contains(QStringLiteral("transmissionMode")));
        // The gateway lives on the stack and is still used below, so remove must not delete it
        // here.
        gateway.remove();

        // The answers are waited for with the event loop running, since they need not arrive
        // during the call itself.
        QTRY_VERIFY(readCalls > 0 && refreshCalls > 0 && addStatus != -1);
        // Leaves time for a second callback, which would raise a counter above 1.
        QTest::qWait(50);
        QCOMPARE(readCalls, 1);
        QCOMPARE(readStatus, 0);
        QCOMPARE(refreshCalls, 1);
        QVERIFY(!refreshed);
        QCOMPARE(addStatus, 0);
        // addMeter was given a well-formed address, yet without a bus no meter may appear.
        QCOMPARE(gateway.metersCount(), 0);
        QVERIFY2(log.text().contains(QStringLiteral("receiver is not on a bus")), qPrintable(log.text()));
    }

    void qmlMadeMeterRefusesCommands()
    {
        LogCapture log;
        GuiMeter meter;
        meter.setWhiteListSlot(9); // QML may write it; still nothing to send through
        meter.doWhitelist()->setValue(false);
        meter.key()->setValue(QStringLiteral("00112233445566778899AABBCCDDEEFF"));
        meter.read(QJSValue());
        meter.readInfo();
        meter.testConnection();
        meter.apply();
        int applyCalls = 0;
        // Starts as true, so the check below passes only if the callback really reports false.
        bool applied = true;
        meter.apply([&](bool ok) {
            ++applyCalls;
            applied = ok;
        });
        int addStatus = -1;
        // Slot 0 stands for not listed, so the add starts from a meter that is not whitelisted and
        // is refused for lacking a receiver.
        meter.setWhiteListSlot(0);
        meter.addToWhiteList([&](MbusResult<void*> r) { addStatus = r.status; });
        meter.changeWhitelistedRemotelyTo(true);
        meter.remove();
        QJsonObject saved;
        meter.serialize(saved);
        // The key was never sent, so reset drops it and the field is empty again.
        meter.reset();
        QCOMPARE(meter.key()->value(), QString());

        QTRY_VERIFY(applyCalls > 0 && addStatus != -1);
        // As in the gateway test, the extra wait would expose a callback that comes twice.
        QTest::qWait(50);
        QCOMPARE(applyCalls, 1);
        QVERIFY(!applied);
        QCOMPARE(addStatus, 0);
        QVERIFY2(log.text().contains(QStringLiteral("meter is not on a receiver")), qPrintable(log.text()));
    }
};

QTEST_MAIN(TestGuiGateway)
#include "tst_guigateway.moc"
