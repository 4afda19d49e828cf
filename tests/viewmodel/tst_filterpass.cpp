#include "viewmodel/FilterData.h"
#include "viewmodel/FilterPass.h"
#include "viewmodel/FilterPredicates.h"

#include <QtTest>

#include <memory>
#include <vector>

namespace {
// Plain devices with the interface the pass uses; the search looks at the name only.
struct Device
{
    QString name;
    // Both flags start as true, so a hidden or faded device in the result must have been written
    // by the pass.
    bool visible = true;
    bool matches = true;
    bool matchesSearchText(const QString& search) const
    {
        // Nothing is trimmed here, so a search such as " ALPHA " can match only if the pass
        // removes the blanks first.
        return search.isEmpty() || name.contains(search, Qt::CaseInsensitive);
    }
    void setVisible(bool value) { visible = value; }
    void setMatches(bool value) { matches = value; }
    QString flags() const { return QString(visible ? "v" : "-") + (matches ? "m" : "-"); }
};

struct Meter : Device
{
    MeterFilterState state;
    bool matchesFilter(FilterData* filter) const { return meterPassesFilter(FilterModes::of(*filter), state); }
};

struct Gateway : Device
{
    int transmissionMode = 1;
    // The vector owns the meters, and the list beside it offers the plain pointers the pass walks
    // over. Growing the vector moves only the owning pointers, so the addresses in the list stay
    // valid.
    std::vector<std::unique_ptr<Meter>> owned;
    QList<Meter*> list;
    bool matchesFilter(FilterData* filter) const
    {
        return gatewayPassesFilter(filter->transmissionFilterMode(), transmissionMode);
    }
    const QList<Meter*>& meters() const { return list; }
    void add(const QString& meterName, bool encrypted, bool keyIsSet, bool radioListed, bool received,
             bool decrypted, bool doWhitelist)
    {
        auto meter = std::make_unique<Meter>();
        meter->name = meterName;
        // The whitelist wish is the last parameter but the first field. All six are bools, so a
        // mix-up in the order would compile without complaint.
        meter->state = MeterFilterState{doWhitelist, encrypted, keyIsSet, radioListed, received, decrypted};
        // The plain pointer has to be taken before the move below, which leaves meter empty.
        list.append(meter.get());
        owned.push_back(std::move(meter));
    }
};

// alpha (mode T): alpha-plain, a-wl, a-nokey, a-only-wl; beta (mode S): b-good, b-bad, b-alphameter.
struct Bus
{
    Gateway alpha;
    Gateway beta;
    // These pointers lead to members of this same object, so a Bus has to stay where it was built.
    QList<Gateway*> gateways{&alpha, &beta};

    Bus()
    {
        alpha.name = "alpha";
        alpha.transmissionMode = 2;
        alpha.add("alpha-plain", false, false, true, false, false, false);
        alpha.add("a-wl", false, false, true, false, false, true);
        alpha.add("a-nokey", true, false, true, false, false, false);
        // Encrypted and without a key like a-nokey, but not on the radio scan list; this meter
        // shows that the missing-key mode asks for both.
        alpha.add("a-only-wl", true, false, false, false, false, true);
        beta.name = "beta";
        beta.transmissionMode = 1;
        beta.add("b-good", true, true, true, true, true, true);
        // Differs from b-good only in the failed decryption, which separates a valid key from an
        // invalid one.
        beta.add("b-bad", true, true, true, true, false, true);
        beta.add("b-alphameter", false, false, true, false, false, false);
    }

    // "gateway meters... | gateway meters...", each device as visible (v) and matches (m).
    QString flags() const
    {
        QStringList parts;
        for (const Gateway* gateway : gateways) {
            QStringList row{gateway->flags()};
            for (const Meter* meter : gateway->meters())
                row << meter->flags();
            parts << row.join(' ');
        }
        return parts.join(" | ");
    }
};
}

class TestFilterPass : public QObject
{
    Q_OBJECT

private slots:
    void pass_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("keyMode");
        QTest::addColumn<int>("whitelistMode");
        QTest::addColumn<int>("transmissionMode");
        QTest::addColumn<QString>("expected");
        const QString all = "vm vm vm vm vm | vm vm vm vm";
        QTest::newRow("no filter") << "" << 0 << 0 << 0 << all;
        QTest::newRow("blank search") << "  \t " << 0 << 0 << 0 << all;
        // Alpha matches by name, so its other meters stay visible but faded. Beta does not match
        // and is shown only because b-alphameter does.
        QTest::newRow("gateway name shows its meters faded")
            << " ALPHA " << 0 << 0 << 0 << "vm vm v- v- v- | v- -- -- vm";
        // The meter a-wl is unencrypted and passes the mode, yet it is hidden because its name
        // does not match: with a meter mode set, a matching gateway no longer brings in faded
        // meters.
        QTest::newRow("gateway name with unencrypted only")
            << "alpha" << 1 << 0 << 0 << "vm vm -- -- -- | v- -- -- vm";
        QTest::newRow("search nothing matches") << "zzz" << 0 << 0 << 0 << "-- -- -- -- -- | -- -- -- --";
        // The gateway's mode comes first: alpha-plain matches the search but disappears together
        // with alpha.
        QTest::newRow("transmission S hides mode T with matching meters")
            << "alpha" << 0 << 0 << 1 << "-- -- -- -- -- | v- -- -- vm";
        QTest::newRow("transmission T") << "" << 0 << 0 << 2 << "vm vm vm vm vm | -- -- -- --";
        QTest::newRow("whitelisted wish") << "" << 0 << 1 << 0 << "vm -- vm -- vm | vm vm vm --";
        QTest::newRow("not whitelisted") << "" << 0 << 2 << 0 << "vm vm -- vm -- | vm -- -- vm";
        // Beta has no meter left to show and still stays visible, since without a search text a
        // gateway does not depend on its meters.
        QTest::newRow("missing key needs the radio scan list")
            << "" << 2 << 0 << 0 << "vm -- -- vm -- | vm -- -- --";
        QTest::newRow("valid key") << "" << 3 << 0 << 0 << "vm -- -- -- -- | vm vm -- --";
        QTest::newRow("invalid key") << "" << 4 << 0 << 0 << "vm -- -- -- -- | vm -- vm --";
        QTest::newRow("meter search under a hidden gateway")
            << "b-" << 0 << 0 << 0 << "-- -- -- -- -- | v- vm vm vm";
        // Only b-good passes all conditions: a valid key, the whitelist wish and a gateway in mode
        // S.
        QTest::newRow("modes combine") << "b-" << 3 << 1 << 1 << "-- -- -- -- -- | v- vm -- --";
    }

    void pass()
    {
        QFETCH(QString, search);
        QFETCH(int, keyMode);
        QFETCH(int, whitelistMode);
        QFETCH(int, transmissionMode);
        QFETCH(QString, expected);
        FilterData filter;
        filter.setSearch(search);
        filter.setKeyFilterMode(static_cast<TaveloEnums::KeyFilterMode>(keyMode));
        filter.setWhitelistedFilterMode(static_cast<TaveloEnums::WhitelistedFilterMode>(whitelistMode));
        filter.setTransmissionFilterMode(static_cast<TaveloEnums::TransmissionFilterMode>(transmissionMode));
        Bus bus;
        applyFilterToDevices(bus.gateways, &filter);
        QCOMPARE(bus.flags(), expected);

        // A second pass after resetting shows everything again.
        filter.reset();
        // reset() leaves the search text alone, so it has to be cleared separately. The same bus
        // is used again, which proves that the pass also switches hidden devices back on.
        filter.setSearch("");
        applyFilterToDevices(bus.gateways, &filter);
        QCOMPARE(bus.flags(), QString("vm vm vm vm vm | vm vm vm vm"));
    }
};

QTEST_GUILESS_MAIN(TestFilterPass)
#include "tst_filterpass.moc"
