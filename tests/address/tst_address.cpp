/*
 * Checks the text and number forms of M-Bus secondary addresses, the manufacturer and medium
 * lookups, the input validators and the reader for delimited files. QtTest runs a data-driven slot
 * once for each row its _data slot adds, and QFETCH picks columns by name, so name and type must
 * agree in both. Expected debug messages are announced before the call that logs them, and a slot
 * fails if one stays away.
 */
#include "address/DelimitedFile.h"
#include "address/Manufacturer.h"
#include "address/MbusMedium.h"
#include "address/SecondaryAddress.h"
#include "address/Validators.h"
#include "app/Helpers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(MbusSecondaryAddress)

namespace {
// ignoreMessage() compares the whole text, so this has to match the logged message to the letter.
const char kBadAddress[] = "secondary address has to be a hex string with exactly 16 characters, whitespace ingored";
}

class TestAddress : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void decodeAndTextForms();
    void manufacturerCodes_data();
    void manufacturerCodes();
    void manufacturerRejectsNonLetters_data();
    void manufacturerRejectsNonLetters();
    void mediumTable_data();
    void mediumTable();
    void mediumTableHasAllEntries();
    void lookupsFromManyThreads();
    void validators_data();
    void validators();
    void delimitedLines();
    void delimitedMissingFile();
};

void TestAddress::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("display form") << "07 01 04 43 12 34 56 78" << true;
    QTest::newRow("two groups, tab") << "07010443\t12345678" << true;
    QTest::newRow("plain") << "0701044312345678" << true;
    QTest::newRow("surrounding whitespace and newline") << "  0701 0443\n1234 5678  " << true;
    QTest::newRow("15 digits") << "070104431234567" << false;
    QTest::newRow("17 digits") << "07010443123456789" << false;
    QTest::newRow("G among 16") << "070104431234567G" << false;
    // Exactly 16 characters, as are the rows with G and 0x, so counting alone would let them pass;
    // a general number parser could also take the sign or the prefix.
    QTest::newRow("sign") << "+701044312345678" << false;
    QTest::newRow("0x prefix") << "0x01044312345678" << false;
    QTest::newRow("empty") << "" << false;
}

void TestAddress::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);

    for (const QString& candidate : {text, text.toLower()}) {
        int calls = 0;
        MbusSecondaryAddress parsed = 0;
        if (!valid)
            QTest::ignoreMessage(QtDebugMsg, kBadAddress);
        parseSecondaryAddress(candidate, [&](MbusSecondaryAddress value) {
            ++calls;
            parsed = value;
        });
        QCOMPARE(calls, valid ? 1 : 0);
        if (valid)
            QCOMPARE(parsed, MbusSecondaryAddress(0x0701044312345678ULL));
    }
}

void TestAddress::decodeAndTextForms()
{
    // From the top byte down, 07 is the medium, 01 the version, 0443 the manufacturer and 12345678
    // the id.
    const MbusSecondaryAddress address = 0x0701044312345678ULL;
    const DecodedSecondaryAddress decoded = decodeSecondaryAddress(address);
    QCOMPARE(decoded.id, uint32_t(0x12345678));
    QCOMPARE(decoded.manufacturer, QStringLiteral("ABC"));
    QCOMPARE(decoded.version, uint8_t(0x01));
    QCOMPARE(decoded.medium, QStringLiteral("Water meter"));

    QCOMPARE(toHexString(address), QStringLiteral("07 01 04 43 12 34 56 78"));
    QCOMPARE(toHexString(decoded.id), QStringLiteral("12345678"));

    // Display form parses back to the same value.
    MbusSecondaryAddress back = 0;
    parseSecondaryAddress(toHexString(address), [&](MbusSecondaryAddress value) { back = value; });
    QCOMPARE(back, address);

    // Unknown medium: empty name; the other parts still decode.
    const DecodedSecondaryAddress gateway = decodeSecondaryAddress(0x4101455812345678ULL);
    // 0x4101455812345678 splits into medium 41, version 01 and manufacturer 4558; 41 has no entry
    // in the medium table.
    QCOMPARE(gateway.manufacturer, QStringLiteral("QJX"));
    QVERIFY(gateway.medium.isEmpty());
}

void TestAddress::manufacturerCodes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("id");

    // Each letter counts from A = 1 and takes five bits, the first letter highest: ABC is 1 * 1024
    // + 2 * 32 + 3 = 1091 = 0x0443, and QJX is 17 * 1024 + 10 * 32 + 24 = 17752 = 0x4558.
    QTest::newRow("ABC") << "ABC" << 0x0443;
    QTest::newRow("QJX") << "QJX" << 0x4558;
    QTest::newRow("AAA") << "AAA" << 0x0421;
    QTest::newRow("ZZZ") << "ZZZ" << 0x6B5A;
}

void TestAddress::manufacturerCodes()
{
    QFETCH(QString, code);
    QFETCH(int, id);
    QCOMPARE(manufacturerFromString(code), id);
    // Encoding ignores case, while decoding gives capitals.
    QCOMPARE(manufacturerFromString(code.toLower()), id);
    QCOMPARE(manufacturerToString(static_cast<uint16_t>(id)), code);
}

void TestAddress::manufacturerRejectsNonLetters_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("digit") << "AB1";
    QTest::newRow("too long") << "ABCD";
    QTest::newRow("too short") << "AB";
    // Three characters, the first a letter but not one of A to Z, so neither the length nor a
    // Unicode letter test would refuse it.
    QTest::newRow("umlaut") << QString::fromUtf8("ÄBC");
    QTest::newRow("empty") << "";
}

void TestAddress::manufacturerRejectsNonLetters()
{
    QFETCH(QString, code);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^invalid manufacturer code"));
    // 0 stands for failure and cannot be confused with a code, as the lowest one, AAA, is 0x0421.
    QCOMPARE(manufacturerFromString(code), 0);
}

void TestAddress::mediumTable_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");

    QTest::newRow("00") << 0x00 << "Other";
    QTest::newRow("06 degree sign") << 0x06 << QString::fromUtf8("Warm water meter (30 °C - 90 °C)");
    QTest::newRow("07") << 0x07 << "Water meter";
    QTest::newRow("0A colon in name") << 0x0A << "Cooling meter (volume measured at return temperature: outlet)";
    QTest::newRow("15 degree sign") << 0x15 << QString::fromUtf8("Hot water meter (>=90°C)");
    QTest::newRow("1E range") << 0x1E << "Reserved for sensors";
    QTest::newRow("2F range end") << 0x2F << "Reserved for environmental meter";
    QTest::newRow("36 gateway") << 0x36 << "Radio converter (system side)";
    QTest::newRow("3F") << 0x3F << "Reserved for system devices";
    QTest::newRow("40") << 0x40 << "Reserved";
    QTest::newRow("41 none") << 0x41 << "";
    QTest::newRow("FE none") << 0xFE << "";
    QTest::newRow("FF") << 0xFF << "Reserved";
}

void TestAddress::mediumTable()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(getMbusMedium(static_cast<uint8_t>(code)), name);
}

void TestAddress::mediumTableHasAllEntries()
{
    int named = 0;
    // The counter is an int because a uint8_t would wrap from 0xFF to 0 and the loop would not
    // end.
    for (int code = 0; code <= 0xFF; ++code) {
        if (!getMbusMedium(static_cast<uint8_t>(code)).isEmpty())
            ++named;
    }
    // Fits the 65 codes from 0x00 to 0x40 plus 0xFF, the limits that mediumTable() samples with
    // 40, 41, FE and FF.
    QCOMPARE(named, 66);
}

void TestAddress::lookupsFromManyThreads()
{
    // Manufacturer decoding uses a buffer of the link library and the medium table fills lazily:
    // both must give each thread its own correct answer.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    const uint16_t ids[] = {0x0443, 0x4558, 0x0421, 0x6B5A};
    const char* names[] = {"ABC", "QJX", "AAA", "ZZZ"};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t]() {
            for (int i = 0; i < 500; ++i) {
                // Shifts the sequence by thread: at i = 0 thread 0 decodes ABC and thread 1 QJX,
                // so a buffer shared between threads could show another thread's code.
                const int k = (t + i) % 4;
                // Mistakes are only counted here, since a failing QCOMPARE would just return from
                // the lambda.
                if (manufacturerToString(ids[k]) != QLatin1String(names[k]))
                    ++wrong;
                if (getMbusMedium(0x36) != QLatin1String("Radio converter (system side)"))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
}

void TestAddress::validators_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("normalised");

    QTest::newRow("id grouped") << "id" << "1234 5678" << true << "12345678";
    // Eight characters and valid hex, yet refused: an id takes decimal digits only.
    QTest::newRow("id letter") << "id" << "1234567A" << false << "1234567A";
    QTest::newRow("id nine digits") << "id" << "123456789" << false << "123456789";
    QTest::newRow("id tabs and newline") << "id" << "\t1234\n5678 " << true << "12345678";
    QTest::newRow("manufacturer lower") << "manufacturer" << " qjx " << true << "qjx";
    QTest::newRow("manufacturer spaced") << "manufacturer" << "Q J X" << true << "QJX";
    QTest::newRow("manufacturer digit") << "manufacturer" << "QJ1" << false << "QJ1";
    // The two expected literals join into one of 18 + 14 = 32 digits, the length a key needs.
    // Spaces go, but the case of the letters stays as typed.
    QTest::newRow("key grouped") << "key" << "00112233 44556677 8899AABB ccddeeff" << true
                                 << "001122334455667788" "99AABBccddeeff";
    QTest::newRow("key 31 digits") << "key" << "0011223344556677889900AABBCCDDE" << false
                                   << "0011223344556677889900AABBCCDDE";
    QTest::newRow("key 33 digits") << "key" << "0011223344556677889900AABBCCDDEEF" << false
                                   << "0011223344556677889900AABBCCDDEEF";
    // 32 characters long, so the G is what makes it fail.
    QTest::newRow("key with G") << "key" << "G0112233445566778899AABBCCDDEEFF" << false
                                << "G0112233445566778899AABBCCDDEEFF";
}

void TestAddress::validators()
{
    QFETCH(QString, kind);
    QFETCH(QString, input);
    QFETCH(bool, valid);
    QFETCH(QString, normalised);

    // The validators strip whitespace from their argument in place, so a copy is passed and then
    // compared with the normalised text.
    QString text = input;
    bool result = false;
    if (kind == QLatin1String("id"))
        result = isValidId(text);
    else if (kind == QLatin1String("manufacturer"))
        result = isValidManufacturer(text);
    else
        result = isValidKey(text);
    QCOMPARE(result, valid);
    QCOMPARE(text, normalised);
}

void TestAddress::delimitedLines()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("lines.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Ten lines, of which the comment line, the empty one and the one with only blanks yield no
    // callback, leaving the seven entries expected below.
    file.write("a,b;c\n"
               "x # y\n"
               "# only a comment\n"
               "\n"
               "   \t  \n"
               "name;07\r\n"
               "QJX, 12345678 ,\n"
               ";;\n"
               "  spaced ; tokens  \n"
               "last line without break");
    file.close();

    QList<QStringList> lines;
    readDelimitedFile(path, [&](const QStringList& tokens) { lines.append(tokens); });

    // A comma splits the first line and its semicolon stays in the token. The line is trimmed
    // before it is split, the tokens are not: "  spaced ; tokens  " gives "spaced " and " tokens".
    // A trailing separator adds an empty token, so ";;" gives three.
    const QList<QStringList> expected = {
        {"a", "b;c"},
        {"x"},
        {"name", "07"},
        {"QJX", " 12345678 ", ""},
        {"", "", ""},
        {"spaced ", " tokens"},
        {"last line without break"},
    };
    QCOMPARE(lines, expected);
}

void TestAddress::delimitedMissingFile()
{
    QTemporaryDir dir;
    int calls = 0;
    // Only the start of the message is pinned down; a missing file is logged and yields no lines.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^error reading"));
    readDelimitedFile(dir.filePath(QStringLiteral("missing.txt")), [&](const QStringList&) { ++calls; });
    QCOMPARE(calls, 0);
}

QTEST_GUILESS_MAIN(TestAddress)
#include "tst_address.moc"
