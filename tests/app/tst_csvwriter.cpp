/*
 * Checks the CSV writer byte for byte by letting it write into a memory buffer and comparing what
 * arrives there. Fields are added one by one and endRow() closes the row, after which ok() tells
 * whether the writing worked. Two slots use a device that cannot take the bytes, to see the
 * failure reported.
 */
#include "app/CsvWriter.h"

#include <QBuffer>
#include <QFile>
#include <QtTest>

// Semicolon-separated rows: separators only between fields, fields quoted as RFC 4180 says,
// formulas in the user's text made inert, UTF-8, errors latched.
class TestCsvWriter : public QObject
{
    Q_OBJECT

private slots:
    void textField_data();
    void textField();
    void rowsAndNumbers();
    void failedWriteIsLatched();
    void closedDeviceIsNotOk();
};

void TestCsvWriter::textField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("asUserText");
    QTest::newRow("plain") << QStringLiteral("Meter 1") << QByteArray("Meter 1") << QByteArray("Meter 1");
    // Inner quotes are doubled and the field is enclosed, so the lone quote of the next row
    // becomes four.
    QTest::newRow("quote doubled, enclosed") << QStringLiteral("say \"hi\"") << QByteArray("\"say \"\"hi\"\"\"")
                                             << QByteArray("\"say \"\"hi\"\"\"");
    QTest::newRow("only a quote") << QStringLiteral("\"") << QByteArray("\"\"\"\"") << QByteArray("\"\"\"\"");
    QTest::newRow("semicolon enclosed") << QStringLiteral("a;b") << QByteArray("\"a;b\"") << QByteArray("\"a;b\"");
    QTest::newRow("line break enclosed") << QStringLiteral("a\nb") << QByteArray("\"a\nb\"") << QByteArray("\"a\nb\"");
    QTest::newRow("comma as it is") << QStringLiteral("a,b") << QByteArray("a,b") << QByteArray("a,b");
    // The literal is split before the d, which would otherwise be read as a further hex digit of
    // the \xbc escape.
    QTest::newRow("UTF-8") << QStringLiteral("Zähler Süd") << QByteArray("Z\xc3\xa4hler S\xc3\xbc" "d")
                           << QByteArray("Z\xc3\xa4hler S\xc3\xbc" "d");
    QTest::newRow("empty") << QString() << QByteArray() << QByteArray();
    // What a spreadsheet would run is made inert, in text from the user only.
    QTest::newRow("formula") << QStringLiteral("=HYPERLINK(\"http://x\";\"y\")")
                             << QByteArray("\"=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\"")
                             << QByteArray("\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\"");
    // The apostrophe goes in front for user text, and since it needs no quoting the field stays
    // unenclosed.
    QTest::newRow("plus") << QStringLiteral("+1") << QByteArray("+1") << QByteArray("'+1");
    QTest::newRow("minus") << QStringLiteral("-1+2") << QByteArray("-1+2") << QByteArray("'-1+2");
    QTest::newRow("at") << QStringLiteral("@SUM(A1)") << QByteArray("@SUM(A1)") << QByteArray("'@SUM(A1)");
    QTest::newRow("tab") << QStringLiteral("\t=1") << QByteArray("\t=1") << QByteArray("'\t=1");
    QTest::newRow("equals later is text") << QStringLiteral("a=1") << QByteArray("a=1") << QByteArray("a=1");
}

void TestCsvWriter::textField()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, asUserText);
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    CsvWriter csv(&buffer);
    csv.writeText(text);
    csv.writeUserText(text);
    csv.endRow();
    QVERIFY(csv.ok());
    // Both forms share one row, so the separator is checked too; the empty text leaves just ";"
    // and the line break.
    QCOMPARE(buffer.data(), written + ";" + asUserText + "\n");
}

void TestCsvWriter::rowsAndNumbers()
{
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    CsvWriter csv(&buffer);
    csv.writeText(QStringLiteral("Gateway"));
    csv.writeText(QStringLiteral("RSSI"));
    csv.writeText(QStringLiteral("RSL"));
    csv.endRow();
    csv.writeText(QStringLiteral("31400101"));
    csv.writeNumber(-67);
    // An empty field still takes its place, which gives the trailing separator in "31400101;-67;".
    csv.writeText(QString());
    csv.endRow();
    csv.writeNumber(255);
    csv.endRow();
    QVERIFY(csv.ok());
    // No byte order mark, no separator before a row's first field or after its last.
    QCOMPARE(buffer.data(), QByteArray("Gateway;RSSI;RSL\n31400101;-67;\n255\n"));
}

void TestCsvWriter::failedWriteIsLatched()
{
    // On Linux this device fails writes for lack of space; unbuffered access brings the error out
    // at the write itself instead of at a later flush.
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        QSKIP("/dev/full is not available");
    CsvWriter csv(&full);
    csv.writeText(QStringLiteral("a"));
    QVERIFY(!csv.ok());
    QVERIFY(!csv.errorString().isEmpty());
    // A further call must not clear the error.
    csv.endRow();
    QVERIFY(!csv.ok());
}

void TestCsvWriter::closedDeviceIsNotOk()
{
    QBuffer buffer;
    CsvWriter csv(&buffer);
    // The buffer was never opened, so the write has nowhere to go and ok() must say so.
    csv.writeText(QStringLiteral("a"));
    QVERIFY(!csv.ok());
    QVERIFY(buffer.data().isEmpty());
}

QTEST_GUILESS_MAIN(TestCsvWriter)
#include "tst_csvwriter.moc"
