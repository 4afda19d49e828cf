/*
 * Checks KeyStore and importKeyFile() on stores that the tests build for themselves. A store is
 * filled through record() and addKey(), from a key file or from JSON, and its maps are then read
 * through storedKey() and counted through entries(), which also shows entries that should not be
 * there. Key files come from writeKeyFile() or the test data folder. Where a message matters, a
 * LogCapture is made before the call it watches, and several tests search the captured text for
 * parts of a key, which must not appear.
 */
#include "LogCapture.h"

#include "address/Manufacturer.h"
#include "project/KeyFileImport.h"
#include "project/KeyStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// The key store: lookup precedence, key-file lines, refused files, the log and the JSON form.
class TestKeyStore : public QObject
{
    Q_OBJECT

private slots:
    void findKeyPrecedence_data();
    void findKeyPrecedence();
    void importLine_data();
    void importLine();
    void importMixedFile();
    void importWindowsLineEnds();
    void importTwiceKeepsOneEntryAndReplaces();
    void importSummaryCountsAndNamesSkippedLines();
    void deviceListIsNoKeyFile();
    void keyInWrongColumnNeverReachesTheLog();
    void refusedFiles_data();
    void refusedFiles();
    void printKeysNamesEntriesButNoKeys();
    void jsonNamesAndRoundTrip();
    void deserializeAddsAndOverwrites();
    void deserializeSkipsInvalidEntries_data();
    void deserializeSkipsInvalidEntries();

private:
    QString writeKeyFile(const QByteArray& content);
    QTemporaryDir m_dir;
    int m_files = 0;
};

namespace {
const QString kKeyA = QStringLiteral("000102030405060708090A0B0C0D0E0F");
// The lower-case digits matter: tests compare the stored text with this one exactly, so the store
// has to keep the case it was given.
const QString kKeyB = QStringLiteral("101112131415161718191a1b1c1d1e1f");
const QString kKeyC = QStringLiteral("202122232425262728292A2B2C2D2E2F");

// Packs a meter address: medium in bits 56 to 63, version in 48 to 55, manufacturer in 32 to 47
// and the id below. The id's decimal digits stand as hex digits, so 12345678 is 0x12345678.
// Widening comes before the shifts, because an int shifted by 56 would be undefined.
quint64 address(quint8 medium, quint8 version, const char* manufacturer, quint32 bcdId)
{
    const auto id = static_cast<quint64>(manufacturerFromString(QString::fromLatin1(manufacturer)));
    return (static_cast<quint64>(medium) << 56) | (static_cast<quint64>(version) << 48) | (id << 32) | bcdId;
}

// The index of the device map, which has no medium or version. ABC is 1091, or 0x0443, so ABC with
// 12345678 gives 0x044312345678, in decimal 4686114739832.
quint64 deviceKey(const char* manufacturer, quint32 bcdId)
{
    return address(0, 0, manufacturer, bcdId);
}

// Leaves an empty manufacturer or id unset, and which of the two is set decides the map: both give
// a device key, one alone an id or manufacturer key. The key text is set in any case.
KeyRecord record(const QString& manufacturer, const QString& id, const QString& key)
{
    KeyRecord r;
    if (!manufacturer.isEmpty())
        KeyStore::setManufacturerText(r, manufacturer);
    if (!id.isEmpty())
        KeyStore::setIdText(r, id);
    KeyStore::setKeyText(r, key);
    return r;
}

// Which map holds a key, and under which index, for table-driven checks.
enum class Map { None, Device, Id, Manufacturer };

// Reads one map directly, past the lookup order of findKey(). The result is empty when the index
// is absent, so a missing entry shows as a mismatch with the expected key.
QString storedKey(const KeyStore& store, Map map, quint64 index)
{
    auto find = [](const auto& keys, auto k) {
        const auto it = keys.find(k);
        return it == keys.end() ? QString() : QString::fromStdString(it->second);
    };
    switch (map) {
    case Map::Device: return find(store.deviceKeys(), index);
    case Map::Id: return find(store.idKeys(), static_cast<uint32_t>(index));
    case Map::Manufacturer: return find(store.manufacturerKeys(), static_cast<uint16_t>(index));
    case Map::None: break;
    }
    return QString();
}

// Counting over the three maps together catches an entry that landed in the wrong one beside the
// right one.
size_t entries(const KeyStore& store)
{
    return store.deviceKeys().size() + store.idKeys().size() + store.manufacturerKeys().size();
}

// True when `expected` appears in `lines` in this order (other lines may come between).
bool containsInOrder(const QStringList& lines, const QStringList& expected)
{
    int next = 0;
    for (const QString& line : lines) {
        if (next < expected.size() && line == expected.at(next))
            ++next;
    }
    return next == expected.size();
}
}
// Lets the enum be a QtTest column. It specialises a Qt template and so has to stand outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Map)

QString TestKeyStore::writeKeyFile(const QByteArray& content)
{
    const QString path = m_dir.filePath(QStringLiteral("keys%1.csv").arg(++m_files));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    // The file is flushed and closed when the QFile goes out of scope, before the caller uses the
    // path. A failed open gives an empty path instead.
    return path;
}

void TestKeyStore::findKeyPrecedence_data()
{
    QTest::addColumn<quint64>("meter");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("key");
    // Device key ABC/12345678 = A, id key 12345678 = C, manufacturer key ABC = B, id key 11112222 = C.
    QTest::newRow("device key beats id and manufacturer") << address(0x07, 0x01, "ABC", 0x12345678) << 1 << kKeyA;
    // Same maker and id as the row above with another medium and version, so those two bytes must
    // not take part in the lookup.
    QTest::newRow("device key for any medium and version") << address(0x36, 0xFF, "ABC", 0x12345678) << 1 << kKeyA;
    QTest::newRow("other maker with that id gets the id key") << address(0x07, 0x01, "XYZ", 0x12345678) << 1 << kKeyC;
    QTest::newRow("id key beats manufacturer key") << address(0x07, 0x01, "ABC", 0x11112222) << 1 << kKeyC;
    QTest::newRow("maker's other devices get the manufacturer key") << address(0x07, 0x01, "ABC", 0x87654321) << 1 << kKeyB;
    QTest::newRow("nothing applies") << address(0x07, 0x01, "XYZ", 0x87654321) << 0 << QString();
}

void TestKeyStore::findKeyPrecedence()
{
    QFETCH(quint64, meter);
    QFETCH(int, status);
    QFETCH(QString, key);

    KeyStore store;
    // The entries overlap: ABC with 12345678 fits a device, an id and a manufacturer key, so the
    // rows can tell which one comes first.
    store.addKey(record("ABC", "12345678", kKeyA));
    store.addKey(record("", "12345678", kKeyC));
    store.addKey(record("ABC", "", kKeyB));
    store.addKey(record("", "11112222", kKeyC));
    QCOMPARE(entries(store), size_t(4));

    const MbusResult<std::string> found = store.findKey(meter);
    QCOMPARE(found.status, status);
    QCOMPARE(QString::fromStdString(found.value), key);
    // The entry the key comes from names the map and the key under which removeKey drops it.
    const KeyStore::Entry entry = store.findEntry(meter);
    QCOMPARE(QString::fromStdString(entry.key), key);
    if (status == 1) {
        QVERIFY(store.removeKey(entry.scope, entry.name));
        QCOMPARE(entries(store), size_t(3));
        // Another entry may answer now: with the device key A gone, ABC's meter 12345678 falls to
        // the id key C. The check therefore asks for a different value and not for none.
        QVERIFY(QString::fromStdString(store.findKey(meter).value) != key);
    }
}

// The log column lists the messages expected from one line. A good line ends with "valid!" and
// stores one entry, a bad one ends with "invalid :(" and stores nothing.
void TestKeyStore::importLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Map>("map");
    QTest::addColumn<quint64>("index");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("log");

    const QByteArray b = kKeyB.toLatin1();
    // The code in lower case must be read as ABC and the blank in the id dropped. The index is
    // written out as a number, so this row does not rest on deviceKey() and would show a
    // disagreement with it.
    QTest::newRow("device key, lower case and blanks kept apart")
        << QByteArray("abc;1234 5678;" + b) << Map::Device << quint64(4686114739832ull) << kKeyB
        << QStringList{"valid!"};
    QTest::newRow("key in groups of four")
        << QByteArray("ABC,12345678,1011 1213 1415 1617 1819 1a1b 1c1d 1e1f") << Map::Device
        << deviceKey("ABC", 0x12345678) << kKeyB << QStringList{"valid!"};
    // With two cells the first one decides: eight digits make it an id, three letters a
    // manufacturer.
    QTest::newRow("id and key") << QByteArray("87654321;" + b) << Map::Id << quint64(0x87654321) << kKeyB
                                << QStringList{"valid!"};
    QTest::newRow("manufacturer and key") << QByteArray("xyz;" + b) << Map::Manufacturer
                                          << quint64(manufacturerFromString("XYZ")) << kKeyB << QStringList{"valid!"};
    QTest::newRow("empty manufacturer cell leaves an id key")
        << QByteArray(";87654321;" + b) << Map::Id << quint64(0x87654321) << kKeyB << QStringList{"valid!"};
    QTest::newRow("further cells are ignored")
        << QByteArray("ABC;12345678;" + b + ";note") << Map::Device << deviceKey("ABC", 0x12345678) << kKeyB
        << QStringList{"valid!"};
    // A heading goes through the same checks as data, and each of its three cells is reported.
    QTest::newRow("header line") << QByteArray("Manufacturer;ID;Key") << Map::None << quint64(0) << QString()
                                 << QStringList{"invalid manufacturer \"Manufacturer\"", "invalid id \"ID\"",
                                                "invalid key", "invalid :("};
    QTest::newRow("single word") << QByteArray("lonely") << Map::None << quint64(0) << QString()
                                 << QStringList{"not enough entries in line: 1", "invalid :("};
    // This row and the next bracket the length: 32 digits are right, 31 and 33 are refused.
    QTest::newRow("key of 31 digits") << QByteArray("ABC;12345678;" + b.left(31)) << Map::None << quint64(0)
                                      << QString() << QStringList{"invalid key", "invalid :("};
    QTest::newRow("key of 33 digits") << QByteArray("ABC;12345678;" + b + "0") << Map::None << quint64(0)
                                      << QString() << QStringList{"invalid key", "invalid :("};
    QTest::newRow("key with a letter that is no hex digit")
        << QByteArray("ABC;12345678;" + b.left(31) + "g") << Map::None << quint64(0) << QString()
        << QStringList{"invalid key", "invalid :("};
    QTest::newRow("two cells, first neither maker nor id")
        << QByteArray("ABCD;" + b) << Map::None << quint64(0) << QString()
        << QStringList{"unknown cell value: \"ABCD\"", "invalid :("};
    // A typo in the id must not make the key every ABC meter's key.
    QTest::newRow("malformed id rejects the line")
        << QByteArray("ABC;1234567;" + b) << Map::None << quint64(0) << QString()
        << QStringList{"invalid id \"1234567\"", "invalid :("};
    QTest::newRow("malformed manufacturer rejects the line")
        << QByteArray("AB1;12345678;" + b) << Map::None << quint64(0) << QString()
        << QStringList{"invalid manufacturer \"AB1\"", "invalid :("};
    // Empty manufacturer and id cells are no error of themselves, as the id key row above shows;
    // the empty key is what refuses this line.
    QTest::newRow("only separators") << QByteArray(";;") << Map::None << quint64(0) << QString()
                                     << QStringList{"invalid key", "invalid :("};
}

void TestKeyStore::importLine()
{
    QFETCH(QByteArray, line);
    QFETCH(Map, map);
    QFETCH(quint64, index);
    QFETCH(QString, key);
    QFETCH(QStringList, log);

    KeyStore store;
    LogCapture capture;
    importKeyFile(store, writeKeyFile(line + "\n"));
    const QStringList lines = capture.take();
    QVERIFY2(containsInOrder(lines, log), qPrintable(lines.join(" | ")));
    QCOMPARE(entries(store), size_t(map == Map::None ? 0 : 1));
    if (map != Map::None)
        QCOMPARE(storedKey(store, map, index), key);
}

void TestKeyStore::importMixedFile()
{
    KeyStore store;
    importKeyFile(store, QStringLiteral(TAVELO_TEST_DATA_DIR "/data/keys-mixed.csv"));

    // Only the good lines arrive; every malformed one is skipped on its own.
    QCOMPARE(entries(store), size_t(4));
    QCOMPARE(storedKey(store, Map::Device, deviceKey("ABC", 0x12345678)), kKeyA);
    QCOMPARE(storedKey(store, Map::Device, deviceKey("ABC", 0x87654321)),
             QStringLiteral("101112131415161718191A1B1C1D1E1F"));
    QCOMPARE(storedKey(store, Map::Id, 0x11112222), kKeyC);
    QCOMPARE(storedKey(store, Map::Manufacturer, manufacturerFromString("XYZ")),
             QStringLiteral("303132333435363738393A3B3C3D3E3F"));
}

void TestKeyStore::importWindowsLineEnds()
{
    KeyStore store;
    // A carriage return left on the last cell would make the key 33 characters long, and the line
    // would be refused.
    importKeyFile(store, QStringLiteral(TAVELO_TEST_DATA_DIR "/data/keys-crlf.csv"));
    QCOMPARE(storedKey(store, Map::Device, deviceKey("ABC", 0x12345678)), kKeyA);
    QCOMPARE(storedKey(store, Map::Device, deviceKey("DEF", 0x11111111)),
             QStringLiteral("FFEEDDCCBBAA99887766554433221100"));
}

void TestKeyStore::importTwiceKeepsOneEntryAndReplaces()
{
    KeyStore store;
    const QByteArray line = "ABC;12345678;" + kKeyA.toLatin1() + "\n";
    // The same line comes twice in one file and once more in a second, so a repeat must not add an
    // entry within a file or between files.
    importKeyFile(store, writeKeyFile(line + line));
    importKeyFile(store, writeKeyFile(line));
    QCOMPARE(entries(store), size_t(1));

    importKeyFile(store, writeKeyFile("ABC;12345678;" + kKeyB.toLatin1() + "\n"));
    QCOMPARE(entries(store), size_t(1));
    QCOMPARE(storedKey(store, Map::Device, deviceKey("ABC", 0x12345678)), kKeyB);
}

void TestKeyStore::importSummaryCountsAndNamesSkippedLines()
{
    KeyStore store;
    // ABC's key is the same in the file and counts as unchanged, XYZ's differs and counts as
    // replaced. The other two good lines are added, so keys() is 2 + 1 + 1 = 4.
    store.addKey(record("ABC", "12345678", kKeyA));
    store.addKey(record("XYZ", "", kKeyC));
    const KeyImportSummary summary = importKeyFile(store, QStringLiteral(TAVELO_TEST_DATA_DIR "/data/keys-mixed.csv"));
    QVERIFY(!summary.failure.failed());
    QCOMPARE(summary.added, 2);     // ABC 87654321, id 11112222
    QCOMPARE(summary.replaced, 1);  // XYZ's default key
    QCOMPARE(summary.unchanged, 1); // ABC 12345678
    QCOMPARE(summary.keys(), 4);

    QStringList skipped;
    for (const SkippedKeyLine& line : summary.skipped)
        skipped << QStringLiteral("%1: %2").arg(line.line).arg(line.problem.englishText());
    QCOMPARE(skipped, QStringList({
        "2: a heading line",
        "7: only one field; a line needs a manufacturer code or an identification number, and a key",
        "8: id 1234567 has 7 digits: a spreadsheet may have dropped a leading zero",
        "9: \"ABCD\" is neither a manufacturer code of 3 letters nor an identification number of 8 digits",
        "10: the key is not 32 hexadecimal digits (it has 31 characters)",
        "11: the key is not 32 hexadecimal digits (it has 0 characters)",
    }));
    // What goes to the user interface names reasons by key, with their values apart.
    const QVariantMap forQml = summary.toVariantMap();
    // The third skipped line, number 8 in the file, is the id with 7 digits. Its reason arrives as
    // a name, with the id and the digit count in args, so the sentence can be put together
    // elsewhere.
    const QVariantMap third = forQml.value("skipped").toList().at(2).toMap();
    QCOMPARE(third.value("line").toInt(), 8);
    QCOMPARE(third.value("reason").toString(), QStringLiteral("keyLineShortId"));
    QCOMPARE(third.value("args").toStringList(), QStringList({"1234567", "7"}));
    QCOMPARE(forQml.value("path").toString(), QStringLiteral(TAVELO_TEST_DATA_DIR "/data/keys-mixed.csv"));
}

void TestKeyStore::deviceListIsNoKeyFile()
{
    // A device list export chosen by mistake, with a key where a manufacturer code belongs.
    const QByteArray key = kKeyB.toLatin1();
    KeyStore store;
    const KeyImportSummary summary = importKeyFile(store, writeKeyFile(
        "Gateway;Meter;Manufacturer;Version;Device Type;RSSI;Age;RSL;Whitelist;Key;Data;Name;Primary Address\n"
        "31400101;12345678;ABC;1;Water meter;-67;30;21;8;true;true;Flat 3;12\n" + key + ";12345678;" + key + "\n"));
    QCOMPARE(summary.keys(), 0);
    QCOMPARE(entries(store), size_t(0));
    QCOMPARE(summary.skipped.size(), 3);
    QCOMPARE(summary.skipped.at(0).problem.reason, QStringLiteral("keyLineHeading"));
    QCOMPARE(summary.skipped.at(1).problem.englishText(),
             QStringLiteral("\"31400101\" is not a manufacturer code of 3 letters"));
    // This line has the key in its first and last cell. It gets a reason of its own, where the
    // line before it gets one that quotes the cell.
    QCOMPARE(summary.skipped.at(2).problem.reason, QStringLiteral("keyLineKeyMisplaced"));
    // No key in anything the summary says.
    const QString said = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(summary.toVariantMap())).toJson());
    // The summary is searched as one JSON text, which takes in reasons, args and path together.
    // Two separate pieces of the key are looked for, so a message with just part of it is found
    // too.
    QVERIFY2(!said.contains(QStringLiteral("1a1b"), Qt::CaseInsensitive), qPrintable(said));
    QVERIFY(!said.contains(QStringLiteral("10111213")));
}

void TestKeyStore::keyInWrongColumnNeverReachesTheLog()
{
    KeyStore store;
    LogCapture capture;
    const QByteArray key = kKeyB.toLatin1();
    // Columns swapped, a key where the id belongs, a key in a two-cell line's first cell.
    importKeyFile(store, writeKeyFile("ABC;" + key + ";12345678\n" + key + ";12345678\n" + key + ";ABC\n" +
                                      "1011 1213 1415 1617 1819 1a1b 1c1d 1e1f;x;y\n"));
    QCOMPARE(entries(store), size_t(0));
    const QString log = capture.text();
    // The message must still appear with the cell replaced, so an import that logged nothing would
    // not pass.
    QVERIFY(log.contains(QStringLiteral("(hidden, looks like a key)")));
    // 1a1b is also one of the four-digit groups in the last line, so this search finds the key
    // written with blanks, where 10111213 would not occur.
    QVERIFY2(!log.contains(QStringLiteral("1a1b"), Qt::CaseInsensitive), qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("10111213")));
}

void TestKeyStore::refusedFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("logged");
    QTest::newRow("missing") << "missing" << "error reading";
    QTest::newRow("folder") << "folder" << "a folder, not a regular file";
    QTest::newRow("fifo") << "fifo" << "a pipe, not a regular file";
    QTest::newRow("link to an endless device") << "zero" << "a device, not a regular file";
    QTest::newRow("too large") << "large" << QStringLiteral("file is larger than %1 bytes").arg(kMaxKeyFileSize);
}

void TestKeyStore::refusedFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, logged);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keys.csv"));
    if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "fifo") {
        // Opening a pipe for reading normally blocks until there is a writer, so an import that
        // opened it like a file would hang here.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "zero") {
        // The path itself is a link, so the type of its target has to be looked at. Reading
        // /dev/zero to the end would never finish.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == "large") {
        // A valid line first: a refused file imports nothing at all.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("ABC;12345678;" + kKeyA.toLatin1() + "\n");
        // One byte past the limit, the smallest size that must be refused.
        QVERIFY(file.resize(kMaxKeyFileSize + 1));
    }

    KeyStore store;
    // An entry from before the import shows that a refused file neither adds, replaces nor clears.
    store.addKey(record("XYZ", "", kKeyC));
    LogCapture capture;
    const KeyImportSummary summary = importKeyFile(store, path);
    QVERIFY2(capture.text().contains(logged), qPrintable(capture.text()));
    QVERIFY(summary.failure.failed());
    QCOMPARE(summary.keys(), 0);
    QCOMPARE(entries(store), size_t(1));
    QCOMPARE(storedKey(store, Map::Manufacturer, manufacturerFromString("XYZ")), kKeyC);
    // What the store holds is still listed afterwards.
    QVERIFY(capture.text().contains(QStringLiteral("manufacturerOnly keys")));
}

void TestKeyStore::printKeysNamesEntriesButNoKeys()
{
    KeyStore store;
    LogCapture capture;
    store.printKeys();
    QCOMPARE(capture.take(), QStringList());

    store.addKey(record("ABC", "12345678", kKeyA));
    store.addKey(record("", "87654321", kKeyB));
    store.addKey(record("XYZ", "", kKeyC));
    // Drops whatever addKey() may have logged, so that the comparison sees printKeys() alone.
    capture.take();
    store.printKeys();
    const QStringList lines = capture.take();
    const QString banner = QStringLiteral("======================");
    // Comparing the full list rules out a key in the output. The device line starts with its index
    // in twelve hex digits, 0443 for ABC and then the id.
    QCOMPARE(lines, QStringList({banner, "device keys", banner, "044312345678 ABC 12345678",
                                 banner, "idOnly keys", banner, "87654321",
                                 banner, "manufacturerOnly keys", banner, "XYZ"}));

    // A store with only id keys writes only that section.
    KeyStore ids;
    ids.addKey(record("", "87654321", kKeyB));
    capture.take();
    ids.printKeys();
    QCOMPARE(capture.take(), QStringList({banner, "idOnly keys", banner, "87654321"}));
}

void TestKeyStore::jsonNamesAndRoundTrip()
{
    KeyStore store;
    store.addKey(record("ABC", "12345678", kKeyA));
    store.addKey(record("", "12345678", kKeyB));
    store.addKey(record("ABC", "", kKeyC));

    QJsonObject json;
    store.serialize(json);
    // Names are the map indexes in decimal: 305419896 is 0x12345678, the id 12345678, and 1091 is
    // ABC. Another form would keep JSON written earlier from loading.
    QCOMPARE(json.value("deviceKeys").toObject(), QJsonObject({{"4686114739832", kKeyA}}));
    QCOMPARE(json.value("idKeys").toObject(), QJsonObject({{"305419896", kKeyB}}));
    QCOMPARE(json.value("defaultKeys").toObject(), QJsonObject({{"1091", kKeyC}}));

    KeyStore loaded;
    loaded.deserialize(json);
    QVERIFY(loaded.deviceKeys() == store.deviceKeys());
    QVERIFY(loaded.idKeys() == store.idKeys());
    QVERIFY(loaded.manufacturerKeys() == store.manufacturerKeys());

    store.clear();
    QCOMPARE(entries(store), size_t(0));
    QCOMPARE(store.findKey(address(7, 1, "ABC", 0x12345678)).status, 0);
}

void TestKeyStore::deserializeAddsAndOverwrites()
{
    KeyStore store;
    store.addKey(record("ABC", "12345678", kKeyA));
    store.addKey(record("", "87654321", kKeyA));
    // A bad entry beside them does not keep the good ones out.
    store.deserialize(QJsonObject{{"deviceKeys", QJsonObject{{"4686114739832", kKeyB}, {"x", kKeyC}}},
                                  {"defaultKeys", QJsonObject{{"1091", kKeyC}}}});
    // One device key replaced, the id key kept though the JSON does not mention it, one
    // manufacturer key added and the entry "x" skipped: three in all.
    QCOMPARE(entries(store), size_t(3));
    QCOMPARE(storedKey(store, Map::Device, deviceKey("ABC", 0x12345678)), kKeyB);
    QCOMPARE(storedKey(store, Map::Id, 0x87654321), kKeyA);
    QCOMPARE(storedKey(store, Map::Manufacturer, 1091), kKeyC);
}

void TestKeyStore::deserializeSkipsInvalidEntries_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("logged");
    QTest::newRow("name is no number") << QByteArray(R"({"idKeys": {"12ab": "KEY"}})") << "invalid name";
    QTest::newRow("negative name") << QByteArray(R"({"idKeys": {"-1": "KEY"}})") << "invalid name";
    // 65536 is 2^16, and 4294967296 in the next row is 2^32, in each case the first number past
    // the index type. A cast without a range check would turn both into 0.
    QTest::newRow("manufacturer beyond 16 bits") << QByteArray(R"({"defaultKeys": {"65536": "KEY"}})") << "invalid name";
    QTest::newRow("id beyond 32 bits") << QByteArray(R"({"idKeys": {"4294967296": "KEY"}})") << "invalid name";
    // 504403158265495552 is 7 shifted left by 56 bits, a medium of 7 in the top byte, which a
    // device index leaves empty.
    QTest::newRow("device with medium bits") << QByteArray(R"({"deviceKeys": {"504403158265495552": "KEY"}})")
                                             << "invalid name";
    QTest::newRow("key too short") << QByteArray(R"({"idKeys": {"1": "0011"}})") << "invalid key";
    QTest::newRow("key not hex") << QByteArray(R"({"idKeys": {"1": "zz0102030405060708090A0B0C0D0E0F"}})") << "invalid key";
    QTest::newRow("key is a number") << QByteArray(R"({"idKeys": {"1": 12}})") << "invalid key";
    QTest::newRow("member is an array") << QByteArray(R"({"idKeys": ["KEY"]})") << "is not an object";
}

void TestKeyStore::deserializeSkipsInvalidEntries()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, logged);
    // KEY becomes a well-formed key, so the rows with a bad name are refused for the name alone.
    json.replace("KEY", kKeyB.toLatin1());

    KeyStore store;
    // This is the entry that the name "1" points to, so the rows with a bad key would overwrite it
    // if they got through.
    store.addKey(record("", "00000001", kKeyA));
    LogCapture capture;
    store.deserialize(QJsonDocument::fromJson(json).object());
    QVERIFY2(capture.text().contains(logged), qPrintable(capture.text()));
    QVERIFY(!capture.text().contains(kKeyB, Qt::CaseInsensitive));
    QCOMPARE(entries(store), size_t(1));
    QCOMPARE(storedKey(store, Map::Id, 1), kKeyA);
}

QTEST_GUILESS_MAIN(TestKeyStore)
#include "tst_keystore.moc"
