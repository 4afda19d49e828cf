/*
 * Drives a GuiMbus through a series of filter changes and checks which gateways and meters its
 * proxy model still shows. Scan entries are merged into two gateways, a filter setting is changed,
 * and the test waits for the proxy's invalidated signal before comparing the shown rows as one
 * string. The steps share one bus and one signal spy, so each builds on the state left by the last
 * and expects a signal count one higher.
 */
#include "gateway/RadioScanListEntry.h"
#include "viewmodel/FilterData.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/TaveloProxyModel.h"

#include <QSignalSpy>
#include <QtTest>

#include <list>

namespace {
constexpr MbusSecondaryAddress kGatewayA = 0x3601455800000001ULL;
constexpr MbusSecondaryAddress kGatewayB = 0x3601455800000002ULL;

RadioScanListEntry heard(MbusSecondaryAddress address, bool encrypted)
{
    RadioScanListEntry entry;
    entry.secondaryAddress = address;
    entry.rssi = -70;
    entry.encrypted = encrypted;
    return entry;
}

// Rows the tree shows: gateway ids, each followed by its shown meters' ids in brackets.
QString shownRows(QAbstractItemModel* proxy)
{
    QStringList rows;
    for (int g = 0; g < proxy->rowCount(); ++g) {
        const QModelIndex gateway = proxy->index(g, 0);
        QStringList meters;
        for (int m = 0; m < proxy->rowCount(gateway); ++m)
            meters << proxy->index(m, 0, gateway).data(257).value<GuiDevice*>()->id();
        rows << gateway.data(257).value<GuiDevice*>()->id() + "[" + meters.join(',') + "]";
    }
    return rows.join(' ');
}
}

class TestTreeFilter : public QObject
{
    Q_OBJECT

private slots:
    void passShowsMatchingDevicesInTheTree()
    {
        GuiMbus bus;
        QAbstractItemModel* proxy = bus.getGuiModel();
        GuiGateway* a = bus.findOrCreateGateway(kGatewayA);
        GuiGateway* b = bus.findOrCreateGateway(kGatewayB);
        a->mergeRadioScanList({heard(0x0701042411111111ULL, false), heard(0x0701042422222222ULL, true)});
        b->mergeRadioScanList({heard(0x0701042433333333ULL, false)});
        // Ids are the low eight hex digits of the address: 0x0701042411111111 is shown as
        // 11111111.
        QCOMPARE(shownRows(proxy), QString("00000001[11111111,22222222] 00000002[33333333]"));

        // Created after the first comparison, so the counts below cover only passes caused by
        // filter changes.
        QSignalSpy passes(qobject_cast<TaveloProxyModel*>(proxy), &TaveloProxyModel::invalidated);
        bus.filter()->setKeyFilterMode(TaveloEnums::KeyFilterModeUnencrypted);
        QTRY_COMPARE_WITH_TIMEOUT(passes.count(), 1, 5000);
        QCOMPARE(shownRows(proxy), QString("00000001[11111111] 00000002[33333333]"));

        // A gateway of another mode is hidden with all its meters.
        a->transmissionMode()->setValue(2);
        bus.filter()->setTransmissionFilterMode(TaveloEnums::TransmissionFilterModeS);
        QTRY_COMPARE_WITH_TIMEOUT(passes.count(), 2, 5000);
        QCOMPARE(shownRows(proxy), QString("00000002[33333333]"));
        QVERIFY(!a->matches());
        // The proxy drops children along with a hidden parent, so the meter's own flag has to be
        // checked directly.
        QVERIFY(!a->meters().first()->visible());

        // The search finds a meter below a gateway that does not match: the gateway is shown faded.
        bus.filter()->reset();
        // Both changes happen before the event loop runs again and must end in one pass, hence
        // count 3. The surrounding spaces must not stop 22222222 from matching.
        bus.filter()->setSearch(" 2222 ");
        QTRY_COMPARE_WITH_TIMEOUT(passes.count(), 3, 5000);
        QCOMPARE(shownRows(proxy), QString("00000001[22222222]"));
        QVERIFY(a->visible());
        QVERIFY(!a->matches());

        // A meter heard after the change stays shown until the filter next changes.
        b->mergeRadioScanList({heard(0x0701042433333333ULL, false), heard(0x0701042444444444ULL, false)});
        // The repeated 33333333 comes first in the list, so the last meter is the new 44444444.
        GuiMeter* late = b->meters().last();
        QVERIFY(late->visible());
        QVERIFY(late->matches());
        // Dropping only the spaces must still count as a change and start a fourth pass.
        bus.filter()->setSearch("2222");
        QTRY_COMPARE_WITH_TIMEOUT(passes.count(), 4, 5000);
        QVERIFY(!late->visible());
    }
};

QTEST_GUILESS_MAIN(TestTreeFilter)
#include "tst_treefilter.moc"
