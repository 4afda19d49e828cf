/*
 * Builds gateways and meters in memory, has the bus export them to a path in a temporary folder,
 * and then looks at what is on disk. The content is compared as raw bytes, so separators, quoting,
 * encoding and line ends all count. The map returned by the export carries the outcome as a
 * problem name and the path. The settings hook is installed once before the tests, which otherwise
 * share only the folder and use file names of their own.
 */
#include "../project/LogCapture.h"

#include "app/TaveloApplicationSettings.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The device list export: one row per meter of every gateway, read from the view-models only.
class TestCsvExport : public QObject
{
    Q_OBJECT

private slots:
    // The lambda hands out the address of a member, so the provider is valid only while this test
    // object lives.
    void initTestCase() { BackendHooks::setApplicationSettingsProvider([this] { return &m_settings; }); }
    void headerOnly_data();
    void headerOnly();
    void meterRows();
    void overwritesAnExistingFile();
    void missingFolderWritesNothing();

private:
    QTemporaryDir m_dir;
    TaveloApplicationSettings m_settings;
};

namespace {
const QByteArray kHeader =
    "Gateway;Meter;Manufacturer;Version;Device Type;RSSI;Age;RSL;Whitelist;Key;Data;Name;Primary Address\n";
const MbusSecondaryAddress kGatewayA = 0x3601455831400101ull; // QJX 31400101
const MbusSecondaryAddress kGatewayB = 0x3601455831400102ull;
// Read from the top: device type 07, version 01, manufacturer 0443, serial number 12345678. The
// manufacturer packs three letters into five bits each: 0x0443 = 1 * 1024 + 2 * 32 + 3, which is
// A, B, C.
const MbusSecondaryAddress kWater = 0x0701044312345678ull;    // ABC 12345678, version 1, water
const MbusSecondaryAddress kHeat = 0x040210A650010001ull;     // DEF 50010001, version 2, heat

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // The marker keeps a file that was never written apart from one that is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
}

void TestCsvExport::headerOnly_data()
{
    QTest::addColumn<int>("gateways");
    QTest::newRow("no gateways") << 0;
    QTest::newRow("gateways without meters") << 2;
}

void TestCsvExport::headerOnly()
{
    QFETCH(int, gateways);
    GuiMbus bus;
    // Each gateway needs its own address, since an address already known would return the existing
    // gateway.
    for (int i = 0; i < gateways; ++i)
        bus.findOrCreateGateway(kGatewayA + quint64(i));
    const QString path = m_dir.filePath(QStringLiteral("empty.csv"));
    bus.exportAsCSV(path);
    QCOMPARE(readAll(path), kHeader);
}

void TestCsvExport::meterRows()
{
    GuiMbus bus;
    GuiGateway* a = bus.findOrCreateGateway(kGatewayA);
    GuiGateway* b = bus.findOrCreateGateway(kGatewayB);
    GuiMeter* water = a->createMeter(kWater);
    // The name holds both a quote and the separator: the field has to be quoted as a whole and its
    // inner quotes doubled.
    water->setName(QStringLiteral("Flat \"3\"; left"));
    water->primaryId()->setValue(QStringLiteral(" 12 "));
    water->setSignalStrength(-67);
    water->setAge(30);
    water->setRadioScanListSlot(21);
    water->setWhiteListSlot(8);
    water->setKeyIsSet(true);
    water->setReceivedMessage(true);
    water->setCouldDecrypt(true);
    GuiMeter* heat = a->createMeter(kHeat);
    heat->setName(QStringLiteral("Zähler"));
    heat->setReceivedMessage(true); // received but not decrypted: no data
    // The same meter heard by a second gateway gets a row of its own.
    b->createMeter(kWater);

    const QString path = m_dir.filePath(QStringLiteral("devices.csv"));
    // Capturing starts after the setters, so the log holds only what the export writes.
    LogCapture capture;
    const QVariantMap result = bus.exportAsCSV(path);
    QCOMPARE(result.value("problem").toString(), QString());
    // The row of the second gateway shows a meter nobody has filled in: the serial number stands
    // in for the name, and both slots are empty rather than 0.
    QCOMPARE(result.value("path").toString(), path);
    // No primary address is an empty field: 0 is an address of its own.
    QCOMPARE(readAll(path), kHeader
                                + "31400101;12345678;ABC;1;Water meter;-67;30;21;8;true;true;\"Flat \"\"3\"\"; left\";12\n"
                                + "31400101;50010001;DEF;2;Heat meter;0;0;;;false;false;Z\xc3\xa4hler;\n"
                                + "31400102;12345678;ABC;1;Water meter;0;0;;;false;false;12345678;\n");
    // The log keeps the blanks around the primary address, while the file has the bare 12.
    QVERIFY(capture.take().contains(QStringLiteral("Pri Adr.:   12 ")));
}

void TestCsvExport::overwritesAnExistingFile()
{
    const QString path = m_dir.filePath(QStringLiteral("old.csv"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // The old content is much longer than the header, so an export that did not truncate the file
    // would leave a tail of x behind.
    old.write(QByteArray(5000, 'x'));
    old.close();
    GuiMbus bus;
    bus.exportAsCSV(path);
    QCOMPARE(readAll(path), kHeader);
}

void TestCsvExport::missingFolderWritesNothing()
{
    const QString path = m_dir.filePath(QStringLiteral("no/such/folder/devices.csv"));
    GuiMbus bus;
    // A meter is added so that there would be a row to write.
    bus.findOrCreateGateway(kGatewayA)->createMeter(kWater);
    LogCapture capture;
    QCOMPARE(bus.exportAsCSV(path).value("problem").toString(), QStringLiteral("fileProblemFolderMissing"));
    QVERIFY(capture.take().contains(QStringLiteral("Exporting csv failed.")));
    QVERIFY(!QFile::exists(path));
    // Not even the first level of the missing path may be created.
    QVERIFY(!QDir(m_dir.filePath(QStringLiteral("no"))).exists());
}

QTEST_GUILESS_MAIN(TestCsvExport)
#include "tst_csvexport.moc"
