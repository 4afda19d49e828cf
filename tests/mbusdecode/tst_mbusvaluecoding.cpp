// The data codings of records: BCD with its sign, integers, reals, the date and time types and
// the exact decimal numbers values are kept in.
#include "mbusdecode/MbusDecimal.h"
#include "mbusdecode/MbusValueCoding.h"

#include <QtTest>

namespace {

// The pointer refers to the array's own storage, so the array must outlive its use. Here the
// callers keep it in a local variable.
const unsigned char* bytesOf(const QByteArray& a)
{
    return reinterpret_cast<const unsigned char*>(a.constData());
}

// A reason is put in brackets so that it cannot be mistaken for a date text: "(invalid)" is the
// flag sent by the meter, "(invalid date)" is a field out of range.
QString dateText(const MbusDecodedValue& v)
{
    return QString::fromStdString(v.kind == MbusValueKind::None ? "(" + v.unavailable.english + ")" : v.text);
}

} // namespace

// The coding functions are called directly with bytes here, without a record or frame around them,
// so a failure points at the coding itself.
class TestMbusValueCoding : public QObject {
    Q_OBJECT
private slots:
    void bcd_data();
    void bcd();
    void signedIntegers_data();
    void signedIntegers();
    void real32_data();
    void real32();
    void dates_data();
    void dates();
    void decimalText_data();
    void decimalText();
    void decimalSum();
    void texts();
};

void TestMbusValueCoding::bcd_data()
{
    QTest::addColumn<QByteArray>("bytes");   // least significant byte first, as sent
    QTest::addColumn<bool>("signAllowed");
    QTest::addColumn<QString>("value");      // empty: not a BCD number

    QTest::newRow("8 digits") << QByteArray::fromHex("78563412") << true << "12345678";
    QTest::newRow("leading zeros") << QByteArray::fromHex("0900") << true << "9";
    // Read from the last byte, the digits are F01234. The F in the top place is the minus sign,
    // which leaves 01234.
    QTest::newRow("negative") << QByteArray::fromHex("3412F0") << true << "-1234";
    // The sign must not survive on zero, or the text would read "-0".
    QTest::newRow("minus zero is zero") << QByteArray::fromHex("00F0") << true << "0";
    // The same F is refused when the caller allows no sign.
    QTest::newRow("F without sign") << QByteArray::fromHex("34F2") << false << "";
    QTest::newRow("hex digit") << QByteArray::fromHex("1A00") << true << "";
    // Only the top digit may be F. The three below it are not decimal, so the number is rejected
    // even though a sign is allowed.
    QTest::newRow("all F") << QByteArray::fromHex("FFFF") << true << "";
    QTest::newRow("12 digits") << QByteArray::fromHex("999999999999") << true << "999999999999";
}

void TestMbusValueCoding::bcd()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, signAllowed);
    MbusDecimal d;
    const bool ok = MbusValueCoding::bcd(bytesOf(bytes), size_t(bytes.size()), signAllowed, d);
    // The result is used only after success. A refusal becomes an empty string, which matches the
    // empty expected value.
    QTEST(ok ? QString::fromStdString(d.toString()) : QString(), "value");
}

void TestMbusValueCoding::signedIntegers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("value");

    QTest::newRow("8 bit -128") << QByteArray::fromHex("80") << qint64(-128);
    QTest::newRow("16 bit -1") << QByteArray::fromHex("FFFF") << qint64(-1);
    QTest::newRow("24 bit positive") << QByteArray::fromHex("FFFF7F") << qint64(8388607);
    // The bytes form 0x800000, whose top bit is the sign of a 24-bit number. It must be extended
    // to 64 bits, or the result would be +8388608.
    QTest::newRow("24 bit negative") << QByteArray::fromHex("000080") << qint64(-8388608);
    QTest::newRow("48 bit -2") << QByteArray::fromHex("FEFFFFFFFFFF") << qint64(-2);
    QTest::newRow("64 bit min") << QByteArray::fromHex("0000000000000080") << std::numeric_limits<qint64>::min();
}

void TestMbusValueCoding::signedIntegers()
{
    QFETCH(QByteArray, bytes);
    // The cast gives the result the exact type of the column, which QTEST needs for its
    // comparison.
    QTEST(qint64(MbusValueCoding::signedInteger(bytesOf(bytes), size_t(bytes.size()))), "value");
}

void TestMbusValueCoding::real32_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("value");   // empty: not a number

    QTest::newRow("1.5") << QByteArray::fromHex("0000C03F") << "1.5";
    // The float nearest to 0.1 is slightly larger. Widened to double it would print as
    // 0.10000000149..., so the shortest text that identifies the float is expected.
    QTest::newRow("0.1 keeps its shortest form") << QByteArray::fromHex("CDCCCC3D") << "0.1";
    QTest::newRow("-2.25") << QByteArray::fromHex("000010C0") << "-2.25";
    QTest::newRow("minus zero") << QByteArray::fromHex("00000080") << "0";
    // The smallest positive float. Its shortest form is 1e-45, which must be written out with all
    // its zeros.
    QTest::newRow("tiny") << QByteArray::fromHex("01000000") << "0.000000000000000000000000000000000000000000001";
    // The largest finite float, 3.4028235e38. The eight significant digits are followed by zeros,
    // not by the float's exact binary expansion.
    QTest::newRow("large") << QByteArray::fromHex("FFFF7F7F") << "340282350000000000000000000000000000000";
    // NaN and infinity have no decimal form, so real32 returns false for both.
    QTest::newRow("NaN") << QByteArray::fromHex("0000C07F") << "";
    QTest::newRow("infinity") << QByteArray::fromHex("0000807F") << "";
}

void TestMbusValueCoding::real32()
{
    QFETCH(QByteArray, bytes);
    MbusDecimal d;
    const bool ok = MbusValueCoding::real32(bytesOf(bytes), d);
    QTEST(ok ? QString::fromStdString(d.toString()) : QString(), "value");
}

void TestMbusValueCoding::dates_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // Type G: day | year-low << 5, month | year-high << 4.
    QTest::newRow("G 2026-12-01") << QByteArray::fromHex("413C") << "2026-12-01";
    // A1 holds month 1 and year-high 10, and 01 holds day 1 and year-low 0: the year is 10 << 3 =
    // 80. Two-digit years up to 80 fall in the 2000s, and 81 in the next row goes back to 1981.
    QTest::newRow("G year 80 is 2080") << QByteArray::fromHex("01A1") << "2080-01-01";
    QTest::newRow("G year 81 is 1981") << QByteArray::fromHex("21A1") << "1981-01-01";
    QTest::newRow("G 29 Feb of a leap year") << QByteArray::fromHex("1D32") << "2024-02-29";
    // 3D gives day 29 and year-low 1, so the year is 3 << 3 | 1 = 25. The day is checked against
    // the real length of the month.
    QTest::newRow("G 29 Feb of another year") << QByteArray::fromHex("3D32") << "(invalid date)";
    QTest::newRow("G month 13") << QByteArray::fromHex("410D") << "(invalid date)";
    // Zero bytes mean day 0 and month 0, and FF FF in the next row means month 15. Neither may
    // turn into a date.
    QTest::newRow("G zero") << QByteArray::fromHex("0000") << "(invalid date)";
    QTest::newRow("G all ones") << QByteArray::fromHex("FFFF") << "(invalid date)";
    // Type F: minute | IV << 7, hour | hundred-year << 5 | SU << 7, then as type G.
    QTest::newRow("F 2026-12-01 12:30") << QByteArray::fromHex("1E2C413C") << "2026-12-01T12:30";
    // Hour byte 0C has hundred-year 0, so the century comes from the two-digit year as in type G:
    // 26 gives 2026.
    QTest::newRow("F without hundred-year field") << QByteArray::fromHex("1E0C413C") << "2026-12-01T12:30";
    // 4C carries hundred-year 2, which sets the century itself: 1900 + 200 + 26 = 2126.
    QTest::newRow("F hundred-year 2 is 2100s") << QByteArray::fromHex("1E4C413C") << "2126-12-01T12:30";
    QTest::newRow("F summer time") << QByteArray::fromHex("1E8C413C") << "2026-12-01T12:30";
    // 9E is minute 30 with the invalid bit set. The flag wins even though all the other fields
    // would form a proper date.
    QTest::newRow("F invalid flag") << QByteArray::fromHex("9E2C413C") << "(invalid)";
    QTest::newRow("F minute 60") << QByteArray::fromHex("3C0C413C") << "(invalid date)";
    QTest::newRow("F hour 24") << QByteArray::fromHex("1E18413C") << "(invalid date)";
    // Type I: second, minute, hour, then as type G, then week.
    QTest::newRow("I with seconds") << QByteArray::fromHex("2D1E0C413C00") << "2026-12-01T12:30:45";
    QTest::newRow("I second 60") << QByteArray::fromHex("3C1E0C413C00") << "(invalid date)";
    // Type J: second, minute, hour.
    QTest::newRow("J 23:59:59") << QByteArray::fromHex("3B3B17") << "23:59:59";
    QTest::newRow("J hour 25") << QByteArray::fromHex("000019") << "(invalid date)";
}

void TestMbusValueCoding::dates()
{
    QFETCH(QByteArray, bytes);
    const unsigned char* d = bytesOf(bytes);
    MbusDecodedValue v;
    // The number of bytes in the row selects the coding. The types have different lengths, and
    // type I, with six bytes, is the default case.
    switch (bytes.size()) {
    case 2: v = MbusValueCoding::dateG(d); break;
    case 3: v = MbusValueCoding::timeJ(d); break;
    case 4: v = MbusValueCoding::dateTimeF(d); break;
    default: v = MbusValueCoding::dateTimeI(d); break;
    }
    QTEST(dateText(v), "text");
}

void TestMbusValueCoding::decimalText_data()
{
    QTest::addColumn<QString>("parse");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QString>("text");

    QTest::newRow("integer scaled up") << "12345" << 3 << "12345000";
    // Scaling moves the exponent and keeps the digits, so 1500 at 10^-3 still shows three
    // decimals.
    QTest::newRow("keeps resolution zeros") << "1500" << -3 << "1.500";
    QTest::newRow("leading zeros") << "5" << -3 << "0.005";
    QTest::newRow("negative") << "-18" << -2 << "-0.18";
    // Zero scaled up must stay a single digit and not become 0000000.
    QTest::newRow("zero up") << "0" << 6 << "0";
    QTest::newRow("exponent notation") << "3.5e-05" << 0 << "0.000035";
    // 2^64 - 1 is the largest digit value. Scaling it down by its 20 digits needs a leading zero
    // but loses none of them.
    QTest::newRow("max digits") << "18446744073709551615" << -20 << "0.18446744073709551615";
}

void TestMbusValueCoding::decimalText()
{
    QFETCH(QString, parse);
    QFETCH(int, scale);
    MbusDecimal d;
    QVERIFY(MbusDecimal::parse(parse.toStdString(), d));
    QTEST(QString::fromStdString(d.scaled(scale).toString()), "text");
}

void TestMbusValueCoding::decimalSum()
{
    MbusDecimal a;
    MbusDecimal b;
    MbusDecimal sum;
    QVERIFY(MbusDecimal::parse("1.5", a) && MbusDecimal::parse("-0.25", b));
    QVERIFY(MbusDecimal::add(a, b, sum));
    QCOMPARE(QString::fromStdString(sum.toString()), QString("1.25"));
    // The sum keeps the finer resolution of its operands, so the result is -0.50 and not -0.5.
    QVERIFY(MbusDecimal::add(b, b, sum));
    QCOMPARE(QString::fromStdString(sum.toString()), QString("-0.50"));
    // To add tenths, the first number would have to be held as 184467440737095516150, which no
    // longer fits in 64 bits.
    QVERIFY(MbusDecimal::parse("18446744073709551615", a) && MbusDecimal::parse("0.1", b));
    QVERIFY(!MbusDecimal::add(a, b, sum));   // the digits would not fit: refused, not wrapped

    // Empty text, a second decimal point and 20 nines, which exceed 2^64 - 1, must be refused.
    QVERIFY(!MbusDecimal::parse("", a));
    QVERIFY(!MbusDecimal::parse("1.2.3", a));
    QVERIFY(!MbusDecimal::parse("99999999999999999999", a));
}

void TestMbusValueCoding::texts()
{
    // The same two bytes show three readings: reversedText turns the order round and converts to
    // UTF-8, hex keeps the order as sent, and bcdDigits turns it round but lets non-decimal digits
    // through.
    const QByteArray sent = QByteArray::fromHex("4DFC");   // last character first: 0xFC is ü in ISO 8859-1
    QCOMPARE(QString::fromStdString(MbusValueCoding::reversedText(bytesOf(sent), 2)), QString::fromUtf8("üM"));
    QCOMPARE(QString::fromStdString(MbusValueCoding::hex(bytesOf(sent), 2)), QString("4D FC"));
    QCOMPARE(QString::fromStdString(MbusValueCoding::bcdDigits(bytesOf(sent), 2)), QString("FC4D"));
}

QTEST_GUILESS_MAIN(TestMbusValueCoding)
#include "tst_mbusvaluecoding.moc"
