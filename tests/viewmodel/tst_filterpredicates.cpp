/*
 * Checks the filter rules as plain functions, without a gateway or a model. The first three tests
 * call one predicate each with chosen values. The last one follows the whole path: settings are
 * put into a FilterData, FilterModes::of takes the modes from it, and meterPassesFilter joins the
 * key test and the whitelist test. The table tests keep the expected result in their rows, so a
 * new case needs just a new row.
 */
#include "viewmodel/FilterData.h"
#include "viewmodel/FilterPredicates.h"

#include <QtTest>

// QtTest keeps table cells as QVariant, so addColumn and QFETCH need the state registered as a
// metatype.
Q_DECLARE_METATYPE(MeterFilterState)

namespace {
// The five flags are positional and all bool, so a swapped pair still compiles; check the order
// when adding a row. doWhitelist is not set here and keeps its default, which meterNeedsBothTests
// relies on being false.
MeterFilterState meter(bool encrypted, bool keyIsSet, bool radioListed, bool received, bool decrypted)
{
    MeterFilterState m;
    m.encrypted = encrypted;
    m.keyIsSet = keyIsSet;
    m.radioListed = radioListed;
    m.receivedMessage = received;
    m.couldDecrypt = decrypted;
    return m;
}
}

class TestFilterPredicates : public QObject
{
    Q_OBJECT

private slots:
    void gatewayByTransmissionMode_data()
    {
        QTest::addColumn<int>("filterMode");
        QTest::addColumn<int>("gatewayMode");
        QTest::addColumn<bool>("passes");
        QTest::newRow("all passes S") << 0 << 1 << true;
        QTest::newRow("all passes C&T") << 0 << 4 << true;
        QTest::newRow("S passes S") << 1 << 1 << true;
        QTest::newRow("S hides T") << 1 << 2 << false;
        QTest::newRow("T passes T") << 2 << 2 << true;
        // The modes are not treated as a hierarchy: 4 covers C as well by name, yet filter 3 hides
        // it, because 3 and 4 differ.
        QTest::newRow("C hides C&T") << 3 << 4 << false;
        QTest::newRow("C&T passes C&T") << 4 << 4 << true;
    }

    void gatewayByTransmissionMode()
    {
        QFETCH(int, filterMode);
        QFETCH(int, gatewayMode);
        QFETCH(bool, passes);
        QCOMPARE(gatewayPassesFilter(static_cast<TaveloEnums::TransmissionFilterMode>(filterMode), gatewayMode),
                 passes);
    }

    // One row per meter state; the column lists the key modes it passes, All aside.
    void meterByKeyState_data()
    {
        QTest::addColumn<MeterFilterState>("state");
        QTest::addColumn<QList<int>>("passingModes");
        const int unencrypted = TaveloEnums::KeyFilterModeUnencrypted;
        const int withoutKey = TaveloEnums::KeyFilterModeEncryptedWithoutKey;
        const int valid = TaveloEnums::KeyFilterModeEncryptedWithValidKey;
        const int invalid = TaveloEnums::KeyFilterModeEncryptedWithInValidKey;
        QTest::newRow("unencrypted") << meter(false, false, true, false, false) << QList<int>{unencrypted};
        QTest::newRow("unencrypted with key") << meter(false, true, true, true, true) << QList<int>{unencrypted};
        QTest::newRow("encrypted, no key, heard") << meter(true, false, true, false, false) << QList<int>{withoutKey};
        // An empty list means that this meter shows up under All and under no other key mode: it
        // has no key, but it was not heard by radio either.
        QTest::newRow("encrypted, no key, only whitelisted") << meter(true, false, false, false, false) << QList<int>{};
        QTest::newRow("key set, nothing received") << meter(true, true, true, false, false) << QList<int>{};
        QTest::newRow("key set, decrypted") << meter(true, true, true, true, true) << QList<int>{valid};
        QTest::newRow("key set, not decrypted") << meter(true, true, true, true, false) << QList<int>{invalid};
        // Decryption counts here, not the radio list: received and decrypted are true, so the
        // valid key mode passes although radioListed is false.
        QTest::newRow("key set, decrypted, not heard") << meter(true, true, false, true, true) << QList<int>{valid};
    }

    void meterByKeyState()
    {
        QFETCH(MeterFilterState, state);
        QFETCH(QList<int>, passingModes);
        QVERIFY(meterPassesKeyFilter(TaveloEnums::KeyFilterModeAll, state));
        // Trying every mode also proves the negatives: for "key set, decrypted" the valid key mode
        // has to pass and the other three have to fail. The range assumes that these modes are
        // numbered 1 to 4.
        for (int mode = 1; mode <= 4; ++mode) {
            const bool expected = passingModes.contains(mode);
            QVERIFY2(meterPassesKeyFilter(static_cast<TaveloEnums::KeyFilterMode>(mode), state) == expected,
                     qPrintable(QString("key mode %1").arg(mode)));
        }
    }

    void meterByWhitelistWish()
    {
        using W = TaveloEnums;
        QVERIFY(meterPassesWhitelistFilter(W::WhitelistedFilterModeAll, false));
        QVERIFY(meterPassesWhitelistFilter(W::WhitelistedFilterModeAll, true));
        QVERIFY(meterPassesWhitelistFilter(W::WhitelistedFilterModeTrue, true));
        QVERIFY(!meterPassesWhitelistFilter(W::WhitelistedFilterModeTrue, false));
        QVERIFY(meterPassesWhitelistFilter(W::WhitelistedFilterModeFalse, false));
        QVERIFY(!meterPassesWhitelistFilter(W::WhitelistedFilterModeFalse, true));
    }

    void meterNeedsBothTests()
    {
        FilterData filter;
        filter.setWhitelistedFilterMode(TaveloEnums::WhitelistedFilterModeTrue);
        filter.setKeyFilterMode(TaveloEnums::KeyFilterModeUnencrypted);
        const FilterModes modes = FilterModes::of(filter);
        QVERIFY(modes.meterFiltersActive());
        // Passes the key test but not the whitelist test, as doWhitelist is still false; setting
        // it below is the one change that lets the meter through.
        MeterFilterState plain = meter(false, false, true, false, false);
        QVERIFY(!meterPassesFilter(modes, plain));
        plain.doWhitelist = true;
        QVERIFY(meterPassesFilter(modes, plain));
        // The reverse case: the wish is set, but an encrypted meter fails the unencrypted mode.
        MeterFilterState secret = meter(true, false, true, false, false);
        secret.doWhitelist = true;
        QVERIFY(!meterPassesFilter(modes, secret));
        QVERIFY(!FilterModes::of(FilterData()).meterFiltersActive());
    }
};

QTEST_GUILESS_MAIN(TestFilterPredicates)
#include "tst_filterpredicates.moc"
