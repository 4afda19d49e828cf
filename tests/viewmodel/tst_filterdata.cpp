/*
 * Drives one filter object through its setters, reset and JSON form, and counts the signals on the
 * way. Each filter value has a change signal of its own and also raises the common
 * filterValuesChanged, while the active flag has only its own. The flag follows the modes:
 * choosing one raises it and returning to All lowers it, but the search text has no influence.
 * Saving and loading keep the search and the modes, and the flag is worked out again from the
 * loaded modes.
 */
#include "viewmodel/FilterData.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

using Setter = std::function<void(FilterData&)>;
// Test data columns travel through QVariant, which needs the function type to be known to the
// meta-type system.
Q_DECLARE_METATYPE(Setter)

class TestFilterData : public QObject
{
    Q_OBJECT

private slots:
    void startsShowingEverything()
    {
        FilterData filter;
        QVERIFY(filter.search().isEmpty());
        QCOMPARE(filter.keyFilterMode(), TaveloEnums::KeyFilterModeAll);
        QCOMPARE(filter.whitelistedFilterMode(), TaveloEnums::WhitelistedFilterModeAll);
        QCOMPARE(filter.transmissionFilterMode(), TaveloEnums::TransmissionFilterModeAll);
        QVERIFY(!filter.activeFilter());
        QVERIFY(!filter.anyModeActive());
    }

    void settersEmitOnlyOnRealChange_data()
    {
        QTest::addColumn<Setter>("set");
        // The signal differs from row to row, so it is kept as the text made by SIGNAL(), which
        // QSignalSpy also accepts.
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<bool>("countsAsFilterValue");
        QTest::newRow("search") << Setter([](FilterData& f) { f.setSearch("abc"); })
                                << QByteArray(SIGNAL(searchChanged())) << true;
        QTest::newRow("key") << Setter([](FilterData& f) { f.setKeyFilterMode(TaveloEnums::KeyFilterModeUnencrypted); })
                             << QByteArray(SIGNAL(keyFilterModeChanged())) << true;
        QTest::newRow("whitelisted")
            << Setter([](FilterData& f) { f.setWhitelistedFilterMode(TaveloEnums::WhitelistedFilterModeFalse); })
            << QByteArray(SIGNAL(whitelistedFilterModeChanged())) << true;
        QTest::newRow("transmission")
            << Setter([](FilterData& f) { f.setTransmissionFilterMode(TaveloEnums::TransmissionFilterModeC); })
            << QByteArray(SIGNAL(transmissionFilterModeChanged())) << true;
        // The flag is a result of the filter values and not one of them, so filterValuesChanged
        // stays silent.
        QTest::newRow("active") << Setter([](FilterData& f) { f.setActiveFilter(true); })
                                << QByteArray(SIGNAL(activeFilterChanged())) << false;
    }

    void settersEmitOnlyOnRealChange()
    {
        QFETCH(Setter, set);
        QFETCH(QByteArray, signal);
        QFETCH(bool, countsAsFilterValue);
        FilterData filter;
        QSignalSpy own(&filter, signal.constData());
        QSignalSpy values(&filter, SIGNAL(filterValuesChanged()));
        set(filter);
        QCOMPARE(own.count(), 1);
        QCOMPARE(values.count(), countsAsFilterValue ? 1 : 0);
        set(filter);
        // The same value was set a second time, so both counts must stand still.
        QCOMPARE(own.count(), 1);
        QCOMPARE(values.count(), countsAsFilterValue ? 1 : 0);
    }

    void activeFilterFollowsModesNotSearch()
    {
        FilterData filter;
        filter.setSearch("meter");
        // A search text alone does not count as an active filter.
        QVERIFY(!filter.activeFilter());
        filter.setTransmissionFilterMode(TaveloEnums::TransmissionFilterModeS);
        QVERIFY(filter.activeFilter());
        QVERIFY(filter.anyModeActive());
        // The transmission mode applies to gateways, so it makes the filter active without
        // counting as a meter filter; the key mode below does both.
        QVERIFY(!filter.meterFiltersActive());
        filter.setTransmissionFilterMode(TaveloEnums::TransmissionFilterModeAll);
        QVERIFY(!filter.activeFilter());
        filter.setKeyFilterMode(TaveloEnums::KeyFilterModeEncryptedWithoutKey);
        QVERIFY(filter.meterFiltersActive());
        QVERIFY(filter.activeFilter());
    }

    void resetKeepsSearch()
    {
        FilterData filter;
        filter.setSearch("gw");
        filter.setKeyFilterMode(TaveloEnums::KeyFilterModeEncryptedWithValidKey);
        filter.setWhitelistedFilterMode(TaveloEnums::WhitelistedFilterModeTrue);
        filter.setTransmissionFilterMode(TaveloEnums::TransmissionFilterModeCaT);
        // Connected after the setters, so the spies count only what the resets emit.
        QSignalSpy values(&filter, SIGNAL(filterValuesChanged()));
        QSignalSpy active(&filter, SIGNAL(activeFilterChanged()));
        filter.reset();
        QCOMPARE(filter.search(), QString("gw"));
        QVERIFY(!filter.anyModeActive());
        QVERIFY(!filter.activeFilter());
        // Three modes go back to All with one signal each. The search is kept and adds none, and
        // the flag falls only once, not once per mode.
        QCOMPARE(values.count(), 3);
        QCOMPARE(active.count(), 1);
        // Everything is at All already, so a second reset emits nothing more.
        filter.reset();
        QCOMPARE(values.count(), 3);
    }

    void serializesModesAsInts()
    {
        FilterData filter;
        filter.setSearch("12 34");
        filter.setKeyFilterMode(TaveloEnums::KeyFilterModeEncryptedWithInValidKey);
        filter.setWhitelistedFilterMode(TaveloEnums::WhitelistedFilterModeFalse);
        filter.setTransmissionFilterMode(TaveloEnums::TransmissionFilterModeT);
        QJsonObject json;
        // The expectation has to be set before the call that logs, and the test fails if the
        // message does not come.
        QTest::ignoreMessage(QtDebugMsg, "serializing filter");
        filter.serialize(json);
        // The whole object is compared, so an extra key would fail as well; the active flag is not
        // stored. The modes are saved as plain numbers, so renumbering an enum would change the
        // meaning of filters already stored.
        QCOMPARE(json, QJsonObject({{"search", "12 34"},
                                    {"keyFilterMode", 4},
                                    {"whiteListFilterMode", 2},
                                    {"transmissionFilterMode", 2}}));

        FilterData restored;
        QSignalSpy values(&restored, SIGNAL(filterValuesChanged()));
        QTest::ignoreMessage(QtDebugMsg, "deserializing filter");
        restored.deserialize(json);
        QCOMPARE(restored.search(), QString("12 34"));
        QCOMPARE(restored.keyFilterMode(), TaveloEnums::KeyFilterModeEncryptedWithInValidKey);
        QCOMPARE(restored.whitelistedFilterMode(), TaveloEnums::WhitelistedFilterModeFalse);
        QCOMPARE(restored.transmissionFilterMode(), TaveloEnums::TransmissionFilterModeT);
        // The flag is not in the JSON; it rises because the restored modes are set.
        QVERIFY(restored.activeFilter());
        // One signal each for the search and the three modes.
        QCOMPARE(values.count(), 4);
    }

    void deserializesStoredWhitelistMode()
    {
        FilterData filter;
        QTest::ignoreMessage(QtDebugMsg, "deserializing filter");
        // Keys absent from the JSON leave the search empty and the other modes at All.
        filter.deserialize(QJsonObject({{"whiteListFilterMode", 1}}));
        QCOMPARE(filter.whitelistedFilterMode(), TaveloEnums::WhitelistedFilterModeTrue);
        QVERIFY(filter.activeFilter());
        QVERIFY(filter.search().isEmpty());
        QCOMPARE(filter.keyFilterMode(), TaveloEnums::KeyFilterModeAll);
    }

    void unknownStoredModesShowEverything()
    {
        FilterData filter;
        // Starting from another mode shows that the unknown number 9 really sets the mode back to
        // All instead of leaving the old one in place.
        filter.setKeyFilterMode(TaveloEnums::KeyFilterModeUnencrypted);
        QTest::ignoreMessage(QtDebugMsg, "deserializing filter");
        // Only the two numbers outside the enums are expected to warn. The text "x" is not a
        // number and ends up as All without a warning expected here.
        QTest::ignoreMessage(QtWarningMsg, "invalid filter mode keyFilterMode 9");
        QTest::ignoreMessage(QtWarningMsg, "invalid filter mode transmissionFilterMode -1");
        filter.deserialize(QJsonObject({{"keyFilterMode", 9}, {"whiteListFilterMode", "x"},
                                        {"transmissionFilterMode", -1}}));
        QCOMPARE(filter.keyFilterMode(), TaveloEnums::KeyFilterModeAll);
        QCOMPARE(filter.whitelistedFilterMode(), TaveloEnums::WhitelistedFilterModeAll);
        QCOMPARE(filter.transmissionFilterMode(), TaveloEnums::TransmissionFilterModeAll);
        QVERIFY(!filter.activeFilter());
    }
};

QTEST_GUILESS_MAIN(TestFilterData)
#include "tst_filterdata.moc"
