// The coverage matrix built from view-models set up by hand: which rows and cells, the search,
// the sorting and the CSV file.
#include "commissioning/CoverageMatrix.h"

#include "app/TaveloApplicationSettings.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The low 32 bits hold the id with its eight digits readable directly in hex, so 0x...31400101 is
// id 31400101. Rows and CSV headings are compared by these digits.
const MbusSecondaryAddress kGatewayA = 0x3601455831400101ull; // QJX 31400101
const MbusSecondaryAddress kGatewayB = 0x3602455831400102ull;
// The manufacturer is the 16-bit M-Bus code, five bits a letter with A as 1: 0x0443 is 1*1024 +
// 2*32 + 3, thus ABC. The top byte is the medium, behind the device types expected in the search
// and the CSV: 07 water meter, 04 heat meter, 08 heat cost allocator.
const MbusSecondaryAddress kWater = 0x0701044312345678ull; // ABC 12345678
const MbusSecondaryAddress kHeat = 0x040210A650010001ull;  // DEF 50010001
const MbusSecondaryAddress kCost = 0x08031D0A70010003ull; // GHJ 70010003
const MbusSecondaryAddress kSilent = 0x0701044399999999ull;

// A meter heard by two gateways takes two calls with the same address, one per gateway, and
// coverage joins them into one row. Slot 0 means not in that list, so by default the meter is off
// the whitelist.
GuiMeter* meter(GuiGateway* gateway, MbusSecondaryAddress address, int rsl, int rssi, int whitelist = 0)
{
    GuiMeter* m = gateway->findOrCreateMeter(address);
    m->setRadioScanListSlot(uint16_t(rsl));
    m->setSignalStrength(rssi);
    m->setWhiteListSlot(uint16_t(whitelist));
    return m;
}

// Keeps the order of the rows, so comparing the result checks sorting as well as selection.
QStringList ids(const std::vector<CoverageRow>& rows)
{
    QStringList list;
    for (const CoverageRow& row : rows)
        list << row.id;
    return list;
}
}

class TestCoverage : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first init() builds a bus. The lambda hands out the address of a
    // member, so the settings live as long as the test object.
    void initTestCase() { BackendHooks::setApplicationSettingsProvider([this] { return &m_settings; }); }
    void init();
    // Qt Test calls init() before and cleanup() after every test function and data row, so a name
    // or slot changed by one run cannot reach the next.
    void cleanup() { m_bus.reset(); }

    void rowsAndCells();
    void viewFilters_data();
    void viewFilters();
    void sortsByGatewayColumnWithUnheardWeakest();
    void settersEmitOnlyOnChange();
    void followsTheBus();
    void exportsTheShownRows();
    void exportToMissingFolderLeavesNothing();

private:
    TaveloApplicationSettings m_settings;
    std::unique_ptr<GuiMbus> m_bus;
    // Borrowed from m_bus and set anew by init(); neither may be used once the bus is reset.
    GuiGateway* m_a = nullptr;
    GuiGateway* m_b = nullptr;
};

void TestCoverage::init()
{
    m_bus = std::make_unique<GuiMbus>();
    m_a = m_bus->findOrCreateGateway(kGatewayA);
    m_b = m_bus->findOrCreateGateway(kGatewayB);
    // Water: heard by both, whitelisted on B. Heat: only A, weakly. Cost: only B, well.
    // Silent: known to A (added by hand), in no list.
    meter(m_a, kWater, 8, -70);
    meter(m_b, kWater, 9, -64, 8);
    meter(m_a, kHeat, 9, -88);
    meter(m_b, kCost, 8, -59);
    meter(m_a, kSilent, 0, 0);
    // full() follows this count and not the meters set up above: B has just one whitelisted meter
    // here and still reports full, while A, given no count, does not.
    m_b->setWhitelistEntries(63);
}

void TestCoverage::rowsAndCells()
{
    const CoverageData data = collectCoverage(*m_bus);
    QCOMPARE(int(data.gateways.size()), 2);
    // Water and heat. The silent meter is known to A too, but with scan list slot 0 it is neither
    // counted nor given a row.
    QCOMPARE(data.gateways[0].heardMeters, 2);
    QVERIFY(!data.gateways[0].full());
    QVERIFY(data.gateways[1].full());
    QCOMPARE(ids(data.rows), (QStringList{"12345678", "50010001", "70010003"}));

    const CoverageRow& water = data.rows[0];
    QCOMPARE(water.paths, 2);
    // The strongest path wins, which is the value nearer to zero: of -70 and -64 it is -64.
    QCOMPARE(water.bestRssi, -64);
    // Cells run parallel to data.gateways, so cells[0] is A and cells[1] is B in every row.
    QVERIFY(water.cells[0].heard && !water.cells[0].whitelisted && water.cells[0].rssi == -70);
    QVERIFY(water.cells[1].heard && water.cells[1].whitelisted);
    QCOMPARE(water.whitelistedOn(data.gateways), QStringList{"31400102"});
    QVERIFY(!water.singleWeakPath());

    const CoverageRow& heat = data.rows[1];
    QCOMPARE(heat.paths, 1);
    // Needs one path and a weak one: heat has -88 alone. Cost also has a single path but at -59,
    // and water has two, so neither counts.
    QVERIFY(heat.singleWeakPath());
    QVERIFY(!heat.cells[1].heard);
    QVERIFY(!data.rows[2].singleWeakPath());
    QCOMPARE(ids(data.severalPaths()), QStringList{"12345678"});
}

void TestCoverage::viewFilters_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("severalOnly");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("all") << QString() << false << QStringList{"12345678", "50010001", "70010003"};
    QTest::newRow("blanks count as empty") << QStringLiteral("   ") << false << QStringList{"12345678", "50010001", "70010003"};
    QTest::newRow("several gateways only") << QString() << true << QStringList{"12345678"};
    QTest::newRow("manufacturer, other case") << QStringLiteral("def") << false << QStringList{"50010001"};
    // No text is set for this in init(); the match comes from the device type that belongs to the
    // address.
    QTest::newRow("medium") << QStringLiteral("water meter") << false << QStringList{"12345678"};
    QTest::newRow("name") << QStringLiteral("kitchen") << false << QStringList{"70010003"};
    // Both filters must pass: "def" finds heat, but heat has one path, so nothing is left.
    QTest::newRow("search and several") << QStringLiteral("def") << true << QStringList{};
}

void TestCoverage::viewFilters()
{
    QFETCH(QString, search);
    QFETCH(bool, severalOnly);
    QFETCH(QStringList, expected);
    // Named before the matrix gets the bus, so the "kitchen" row does not depend on the matrix
    // noticing a later rename.
    m_b->findMeter(kCost)->setName(QStringLiteral("Kitchen"));
    CoverageMatrix matrix;
    matrix.setBus(m_bus.get());
    matrix.setSearch(search);
    matrix.setSeveralOnly(severalOnly);
    QCOMPARE(ids(matrix.shownRows()), expected);
    QCOMPARE(matrix.rowCount(), expected.size());
    // Counts the heard meters before filtering, so it stays 3 even when no row is shown.
    QCOMPARE(matrix.meterCount(), 3);
}

void TestCoverage::sortsByGatewayColumnWithUnheardWeakest()
{
    CoverageMatrix matrix;
    matrix.setBus(m_bus.get());
    QCOMPARE(matrix.columnCount(), CoverageFixedColumns + 2);
    const int columnA = CoverageFixedColumns;
    // A new column starts ascending and the same column again flips the direction.
    matrix.sortBy(columnA);
    // Ascending RSSI on A: the unheard cost meter first (weakest), then heat, then water.
    QCOMPARE(ids(matrix.shownRows()), (QStringList{"70010003", "50010001", "12345678"}));
    matrix.sortBy(columnA);
    QVERIFY(!matrix.sortAscending());
    QCOMPARE(ids(matrix.shownRows()), (QStringList{"12345678", "50010001", "70010003"}));
    // Ascending again although the last sort was descending: heat -88, water -64, cost -59. The
    // row numbers used below rest on this order.
    matrix.sortBy(CoverageColumnBestRssi);
    QCOMPARE(ids(matrix.shownRows()), (QStringList{"50010001", "12345678", "70010003"}));

    const QModelIndex cell = matrix.index(1, CoverageFixedColumns + 1);
    QCOMPARE(cell.data(CoverageMatrix::RssiRole).toInt(), -64);
    QVERIFY(cell.data(CoverageMatrix::WhitelistedRole).toBool());
    QVERIFY(cell.data(CoverageMatrix::GatewayRole).toBool());
    // Row 0 is heat, which B does not hear. The value is invalid instead of 0, since 0 would read
    // as a very strong signal.
    QVERIFY(!matrix.index(0, CoverageFixedColumns + 1).data(CoverageMatrix::RssiRole).isValid());
    QVERIFY(matrix.index(0, 0).data(CoverageMatrix::SingleWeakRole).toBool());
    QVERIFY(matrix.gateway(1).value(QStringLiteral("full")).toBool());
    QVERIFY(matrix.gateway(2).isEmpty());
}

void TestCoverage::settersEmitOnlyOnChange()
{
    CoverageMatrix matrix;
    QSignalSpy bus(&matrix, &CoverageMatrix::busChanged);
    QSignalSpy search(&matrix, &CoverageMatrix::searchChanged);
    QSignalSpy several(&matrix, &CoverageMatrix::severalOnlyChanged);
    QSignalSpy sort(&matrix, &CoverageMatrix::sortChanged);
    matrix.setBus(m_bus.get());
    matrix.setBus(m_bus.get());
    matrix.setSearch(QStringLiteral("a"));
    matrix.setSearch(QStringLiteral("a"));
    matrix.setSeveralOnly(true);
    matrix.setSeveralOnly(true);
    matrix.sort(CoverageColumnPaths, Qt::AscendingOrder);
    matrix.sort(CoverageColumnPaths, Qt::AscendingOrder);
    // No such column, so the sort must stay as it is and emit nothing. The one signal expected
    // below comes from the first sort() call.
    matrix.sort(99, Qt::AscendingOrder);
    QCOMPARE(bus.count(), 1);
    QCOMPARE(search.count(), 1);
    QCOMPARE(several.count(), 1);
    QCOMPARE(sort.count(), 1);
}

void TestCoverage::followsTheBus()
{
    CoverageMatrix matrix;
    matrix.setBus(m_bus.get());
    QCOMPARE(matrix.meterCount(), 3);
    // A list merge ends in metersChanged, which the bus forwards.
    meter(m_b, kHeat, 10, -75);
    // Sent by A although the new entry is on B, so the matrix has to collect the whole bus again
    // and not just the sender.
    emit m_a->metersChanged();
    QCOMPARE(ids(collectCoverage(*m_bus).severalPaths()), (QStringList{"12345678", "50010001"}));
    matrix.setSeveralOnly(true);
    QCOMPARE(matrix.shownCount(), 2);
    // The matrix still points to this bus and must empty itself when the bus goes. The later reset
    // in cleanup() then finds a null pointer and does nothing.
    m_bus.reset();
    QCOMPARE(matrix.meterCount(), 0);
    QCOMPARE(matrix.rowCount(), 0);
}

void TestCoverage::exportsTheShownRows()
{
    QTemporaryDir dir;
    CoverageMatrix matrix;
    matrix.setBus(m_bus.get());
    // Puts water with its two paths last; heat and cost tie at one path and keep their order. The
    // file must follow this order.
    matrix.sortBy(CoverageColumnPaths);
    const QString path = dir.filePath(QStringLiteral("coverage.csv"));
    QCOMPARE(matrix.exportCsv(path).value("problem").toString(), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // An unheard cell stays empty but keeps its separator, so heat's line ends in a semicolon
    // where B's value would be. The file is opened without text mode, so line ends are compared as
    // written.
    QCOMPARE(QString::fromUtf8(file.readAll()),
             QStringLiteral("Meter;Manufacturer;Device Type;Gateways;Best RSSI;Whitelisted On;31400101;31400102\n"
                            "50010001;DEF;Heat meter;1;-88;;-88;\n"
                            "70010003;GHJ;Heat cost allocator;1;-59;;;-59\n"
                            "12345678;ABC;Water meter;2;-64;31400102;-70;-64\n"));
}

void TestCoverage::exportToMissingFolderLeavesNothing()
{
    QTemporaryDir dir;
    CoverageMatrix matrix;
    matrix.setBus(m_bus.get());
    const QString path = dir.filePath(QStringLiteral("no/such/folder/coverage.csv"));
    // The export reports a missing folder and does not create it. An empty name below has its own
    // problem text.
    QCOMPARE(matrix.exportCsv(path).value("problem").toString(), QStringLiteral("fileProblemFolderMissing"));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(matrix.exportCsv(QString()).value("problem").toString(), QStringLiteral("fileProblemNoFileName"));
}

// Runs on QCoreApplication, so no display is needed. The moc include has to follow because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestCoverage)
#include "tst_coverage.moc"
