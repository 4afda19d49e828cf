// Decoding of gateway replies built byte by byte as the gateways send them.
#include "gateway/GatewayReplies.h"
#include "mbuslink/mbus.h"

#include <QtTest>

#include <algorithm>
#include <cstring>

namespace {

QByteArray bytes(const char* hexText)
{
    return QByteArray::fromHex(QByteArray(hexText));
}

QByteArray reversedText(const char* text)
{
    QByteArray t(text);
    std::reverse(t.begin(), t.end());
    return t;
}

// DIF, VIF 7C, text length, the text last character first, then the value.
QByteArray textRecord(char dif, const char* text, const QByteArray& value)
{
    // dif must state the size of value, since nothing here checks it. Mode 5 gives 01 7C 0A, the
    // ten letters of wMBus-Mode reversed, then 05.
    return QByteArray(1, dif) + char(0x7C) + char(std::strlen(text)) + reversedText(text) + value;
}

// A record of variable length (DIF 0D): VIF bytes, LVAR, payload.
QByteArray lvarRecord(const char* vifHex, const QByteArray& payload)
{
    // The length is a single byte. The longest payload here, a page of 20 addresses, is 162 bytes
    // and is stored as A2.
    return QByteArray(1, 0x0D) + bytes(vifHex) + char(payload.size()) + payload;
}

// The four records a gateway's state reply starts with. Their order matters because the decoder
// goes by position, not by text: the row with longer values passes plain records with VIF 13 and
// is still read as mode, scan list entries and whitelist entries.
QByteArray stateRecords(uint8_t mode, uint16_t rsl, uint8_t wl, const char* firmware)
{
    return textRecord(0x01, "wMBus-Mode", QByteArray(1, char(mode)))
        + textRecord(0x02, "RSL-Entries", QByteArray(1, char(rsl & 0xFF)) + char(rsl >> 8))
        + textRecord(0x01, "WL-Entries", QByteArray(1, char(wl)))
        + lvarRecord("FD 0E", reversedText(firmware));
}

// Medium 07, version 01, manufacturer 0443, and an id that grows with i, so each list position has
// its own address and a shifted or lost entry shows.
MbusSecondaryAddress meterAddress(int i)
{
    return 0x0701044310000000ULL + static_cast<MbusSecondaryAddress>(i);
}

QByteArray addressBytes(MbusSecondaryAddress a)
{
    QByteArray out;
    for (int i = 0; i < 8; ++i) {
        out.append(char((a >> (8 * i)) & 0xFF));
    }
    return out;
}

// One list page: page index and k, then k addresses / k values per record.
QByteArray pageRecords(int page, int first, int k, const QByteArray& second, const QByteArray* third, bool more)
{
    // Every record of the page repeats these two bytes. With k = 20 the records are therefore 2 +
    // 160 = 162 and 2 + 20 = 22 bytes long.
    const QByteArray head = QByteArray(1, char(page)) + char(k);
    QByteArray addresses = head;
    for (int i = 0; i < k; ++i) {
        addresses += addressBytes(meterAddress(first + i));
    }
    QByteArray out = lvarRecord("79", addresses) + lvarRecord("FD 71", head + second);
    if (third) {
        out += lvarRecord("FD 3A", head + *third);
    }
    // DIF 1F says that more records follow in the next frame. It has no VIF or data but counts as
    // a record in the log.
    if (more) {
        out += char(0x1F);
    }
    return out;
}

// One signed byte per entry, falling with the list position: first 20 gives -60, -61 and so on.
// expectedRsl() uses the same formula and must change with it.
QByteArray rssiValues(int first, int k)
{
    QByteArray out;
    for (int i = 0; i < k; ++i) {
        out.append(char(-40 - first - i));
    }
    return out;
}

QByteArray flagValues(int first, int k)
{
    QByteArray out;
    for (int i = 0; i < k; ++i) {
        out.append(char((first + i) % 2));
    }
    return out;
}

// RSP_UD with CI 72 and a gateway's 12-byte header, followed by the record bytes.
// The device the header of replyFrame names: 12345678, QJX, version 1, medium 0x36.
const MbusSecondaryAddress kHeaderAddress = 0x3601455812345678ull;

mbus_frame* replyFrame(const QByteArray& records)
{
    // After the eight address bytes come access number 05, status 00 and two signature bytes. The
    // meter tests depend on this header for the device check and for the decryption IV.
    const QByteArray data = bytes("78 56 34 12 58 45 01 36 05 00 00 00") + records;
    mbus_frame* frame = mbus_frame_new(MBUS_FRAME_TYPE_LONG);
    frame->control = 0x08;
    frame->address = 0xFD;
    frame->control_information = 0x72;
    // Keeps the copy inside the frame's fixed data array; a longer reply would be cut. The fullest
    // page here, 20 entries with three records and 1F, takes 12 + 218 = 230 bytes.
    const size_t size = std::min<size_t>(data.size(), MBUS_FRAME_DATA_LENGTH);
    std::memcpy(frame->data, data.constData(), size);
    frame->data_size = size;
    return frame;
}

// A reply chain owned by the test, as the engine owns it around a completion.
struct Reply {
    // Links the pages through next in list order, the first one becoming result.value. status is
    // what the engine reported for the exchange, 1 for success; the frames are attached whatever
    // it is, so rows can pair good records with a failed exchange.
    explicit Reply(const QList<QByteArray>& pages, int status = 1)
    {
        result.status = status;
        mbus_frame* last = nullptr;
        for (const QByteArray& page : pages) {
            mbus_frame* frame = replyFrame(page);
            (last ? last->next : result.value) = frame;
            last = frame;
        }
    }
    // mbus_frame_free also frees the frames linked through next, so one call on the head is
    // enough. Decoders must leave the chain to this destructor.
    ~Reply() { mbus_frame_free(result.value); }
    MbusResult<mbus_frame*> result;
};

void expectLogs(const QStringList& lines)
{
    // Call before the decoder runs. Each line has to appear once and letter for letter, including
    // leading spaces and spelling; other messages do not fail the test.
    for (const QString& line : lines) {
        QTest::ignoreMessage(QtDebugMsg, line.toUtf8().constData());
    }
}

// Turns entries into text so that whole lists compare as QStringList, with readable output on a
// mismatch and no metatype for the entry types.
template <typename Entry, typename Describe>
QStringList describeAll(const std::list<Entry>& entries, Describe describe)
{
    QStringList out;
    for (const Entry& e : entries) {
        out << describe(e);
    }
    return out;
}

QString describeRsl(const RadioScanListEntry& e)
{
    return QString("%1 %2 %3").arg(e.secondaryAddress, 16, 16, QChar('0')).arg(e.rssi).arg(e.encrypted);
}

QString describeWl(const WhitelistEntry& e)
{
    return QString("%1 %2").arg(e.secondaryAddress, 16, 16, QChar('0')).arg(e.hasKey);
}

// The first withRssi entries expect a value and the first withFlags a flag; later ones expect 0
// and false. expectedRsl(0, 3, 2, 1) thus gives three addresses, RSSI -40, -41 and 0, and no flag
// set, as position 0 is even.
QStringList expectedRsl(int first, int k, int withRssi, int withFlags)
{
    QStringList out;
    for (int i = 0; i < k; ++i) {
        RadioScanListEntry e;
        e.secondaryAddress = meterAddress(first + i);
        e.rssi = i < withRssi ? int8_t(-40 - first - i) : 0;
        e.encrypted = i < withFlags ? (first + i) % 2 != 0 : false;
        out << describeRsl(e);
    }
    return out;
}

QStringList expectedWl(int first, int k, int withFlags)
{
    QStringList out;
    for (int i = 0; i < k; ++i) {
        WhitelistEntry e;
        e.secondaryAddress = meterAddress(first + i);
        e.hasKey = i < withFlags ? (first + i) % 2 != 0 : false;
        out << describeWl(e);
    }
    return out;
}

// A reply that cannot be parsed: a 4-byte record holding one byte.
const char* const kTruncatedRecord = "04 13 01";

} // namespace

class TestGatewayReplies : public QObject {
    Q_OBJECT

private slots:
    void gatewayData_data();
    void gatewayData();
    void gatewayPrimaryAddress_data();
    void gatewayPrimaryAddress();
    void radioScanList_data();
    void radioScanList();
    void whitelist_data();
    void whitelist();
    void meterInfo_data();
    void meterInfo();
    void meterData_data();
    void meterData();
    void meterDataFromAnotherDevice_data();
    void meterDataFromAnotherDevice();
    void undecryptedReplyOpensHere();
};

void TestGatewayReplies::gatewayData_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<int>("exchangeStatus");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("rslEntries");
    QTest::addColumn<int>("wlEntries");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<bool>("age");
    QTest::addColumn<bool>("rssi");
    QTest::addColumn<QStringList>("logs");

    // The record 00 74 has no data; its presence alone means age is active. With the four state
    // records that makes five.
    QTest::newRow("mode 3, 18, 7, 1.5.0, age")
        << stateRecords(3, 0x0012, 7, "1.5.0") + bytes("00 74") << 1 << 1 << 3 << 18 << 7 << "1.5.0" << true
        << false << QStringList{"mode switch success", "records: 5"};
    // 300 is 0x012C and is sent as 2C 01, so this row needs both count bytes. The empty FD 71
    // record turns on rssi.
    QTest::newRow("rssi and age")
        << stateRecords(6, 300, 63, "2.0.1") + bytes("00 FD 71 00 74") << 1 << 1 << 6 << 300 << 63 << "2.0.1"
        << true << true << QStringList{"records: 6"};
    QTest::newRow("old firmware, four records")
        << stateRecords(1, 0, 0, "1.4.9") << 1 << 1 << 1 << 0 << 0 << "1.4.9" << false << false
        << QStringList{"records: 4"};
    // Missing records are no error: the fields they would fill keep 0 or empty text and the status
    // stays 1. 02 01 is read low byte first, 0x0102 = 258.
    QTest::newRow("two records only")
        << textRecord(0x01, "wMBus-Mode", bytes("05")) + textRecord(0x02, "RSL-Entries", bytes("02 01")) << 1 << 1
        << 5 << 258 << 0 << "" << false << false << QStringList{"records: 2"};
    QTest::newRow("no records") << QByteArray() << 1 << 1 << 0 << 0 << 0 << "" << false << false
                                << QStringList{"records: 0"};
    // Values wider than the field are read from their end: 00 05 gives mode 5, the last two bytes
    // 34 00 give 0x0034, and 09 is the whitelist count.
    QTest::newRow("longer values: last bytes count")
        << bytes("02 13 00 05") + bytes("04 13 12 00 34 00") + bytes("01 13 09") << 1 << 1 << 5 << 0x34 << 9 << ""
        << false << false << QStringList{"records: 3"};
    QTest::newRow("empty values keep defaults")
        << bytes("00 13 00 13 00 13 0D FD 0E 00") << 1 << 1 << 0 << 0 << 0 << "" << false << false
        << QStringList{"records: 4"};
    QTest::newRow("unknown later record")
        << stateRecords(5, 1, 1, "1.5.0") + bytes("01 FD 17 00") << 1 << 1 << 5 << 1 << 1 << "1.5.0" << false
        << false << QStringList{"unhandled record 4"};
    // F4 is 74 with the extension bit set and 3C is the byte that extends it, so a comparison that
    // masked that bit would wrongly report age as active.
    QTest::newRow("VIF 74 with an extension is not age")
        << stateRecords(5, 1, 1, "1.5.0") + bytes("00 F4 3C") << 1 << 1 << 5 << 1 << 1 << "1.5.0" << false
        << false << QStringList{"unhandled record 4"};
    QTest::newRow("exchange failed") << stateRecords(3, 1, 1, "1.5.0") << 0 << 0 << 0 << 0 << 0 << "" << false
                                     << false << QStringList{"mode switch failed"};
    QTest::newRow("unparseable") << bytes(kTruncatedRecord) << 1 << 0 << 0 << 0 << 0 << "" << false << false
                                 << QStringList{"mode switch success", "error: -1"};
}

void TestGatewayReplies::gatewayData()
{
    QFETCH(QByteArray, records);
    QFETCH(int, exchangeStatus);
    QFETCH(QStringList, logs);

    Reply reply({records}, exchangeStatus);
    expectLogs(logs);
    const MbusResult<GatewayData> result = GatewayReplies::gatewayData(reply.result);

    QTEST(result.status, "status");
    QTEST(int(result.value.transmissionMode), "mode");
    QTEST(int(result.value.radioScanListEntries), "rslEntries");
    QTEST(int(result.value.whitelistEntries), "wlEntries");
    QTEST(QString::fromStdString(result.value.firmwareVersion), "firmware");
    QTEST(result.value.ageActive, "age");
    QTEST(result.value.rssiActive, "rssi");
}

void TestGatewayReplies::gatewayPrimaryAddress_data()
{
    QTest::addColumn<int>("addressField");
    QTest::addColumn<int>("primary");

    // 0 is a real address although it is also the factory default. 253 is used for whichever
    // device is selected and 255 is broadcast, so neither says which address the gateway has, and
    // -1 stands for that.
    QTest::newRow("factory default 0") << 0x00 << 0;
    QTest::newRow("5") << 0x05 << 5;
    QTest::newRow("250, the highest") << 0xFA << 250;
    QTest::newRow("253 names no device") << 0xFD << -1;
    QTest::newRow("255 names no device") << 0xFF << -1;
}

void TestGatewayReplies::gatewayPrimaryAddress()
{
    QFETCH(int, addressField);

    Reply reply({stateRecords(3, 1, 1, "1.5.0")});
    reply.result.value->address = static_cast<unsigned char>(addressField);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(".*")));
    const MbusResult<GatewayData> result = GatewayReplies::gatewayData(reply.result);

    QCOMPARE(result.status, 1);
    QTEST(result.value.primaryAddress, "primary");
}

void TestGatewayReplies::radioScanList_data()
{
    QTest::addColumn<QList<QByteArray>>("pages");
    QTest::addColumn<int>("exchangeStatus");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("logs");

    const QByteArray enc20 = flagValues(0, 20);
    const QByteArray enc5 = flagValues(20, 5);
    QTest::newRow("20 + 5 entries over two frames")
        << QList<QByteArray>{pageRecords(0, 0, 20, rssiValues(0, 20), &enc20, true),
                             pageRecords(1, 20, 5, rssiValues(20, 5), &enc5, false)}
        << 1 << 1 << expectedRsl(0, 20, 20, 20) + expectedRsl(20, 5, 5, 5)
        << QStringList{"records: 4", "got 20 entries", "record 0 with length: 162", "record 1 with length: 22",
                       "record 2 with length: 22", "records: 3", "got 5 entries"};
    const QByteArray none;
    QTest::newRow("empty list") << QList<QByteArray>{pageRecords(0, 0, 0, none, &none, false)} << 1 << 1
                                << QStringList{} << QStringList{"got 0 entries", "record 0 with length: 2"};
    const QByteArray enc1 = flagValues(0, 1);
    // Three addresses but two RSSI values and one flag: the address record decides how many
    // entries there are, and the rest keep 0 and false. Length 4 is the two head bytes plus two
    // values.
    QTest::newRow("short second and third records")
        << QList<QByteArray>{pageRecords(0, 0, 3, rssiValues(0, 2), &enc1, false)} << 1 << 1
        << expectedRsl(0, 3, 2, 1) << QStringList{"got 3 entries", "record 1 with length: 4"};
    QTest::newRow("missing third record")
        << QList<QByteArray>{pageRecords(0, 0, 2, rssiValues(0, 2), nullptr, false)} << 1 << 1
        << expectedRsl(0, 2, 2, 0) << QStringList{"records: 2"};
    // The record is there but has LVAR 0, so it has no page index to compare and must not count as
    // a wrong page.
    QTest::newRow("empty second record")
        << QList<QByteArray>{lvarRecord("79", bytes("00 01") + addressBytes(meterAddress(4))) + bytes("0D FD 71 00")}
        << 1 << 1 << expectedRsl(4, 1, 0, 0)
        << QStringList{"record 1 with length: 0", "empty record for record 1"};
    QTest::newRow("first record of one byte")
        << QList<QByteArray>{lvarRecord("79", bytes("00"))} << 1 << 1 << QStringList{}
        << QStringList{"got 0 entries", "record 0 with length: 1"};
    // The count says 2, yet the 13 payload bytes hold the head, one whole address and three bytes
    // over: (13 - 2) / 8 = 1 entry.
    QTest::newRow("addresses cut short are not taken")
        << QList<QByteArray>{lvarRecord("79", bytes("00 02") + addressBytes(meterAddress(0)) + bytes("01 02 03"))}
        << 1 << 1 << expectedRsl(0, 1, 0, 0) << QStringList{"got 1 entries"};
    const QByteArray encFirst = flagValues(0, 2);
    const QByteArray encLast = flagValues(2, 1);
    // Frames that cannot be parsed or have no records add no entries but still take up a position:
    // the last page carries index 3 and is accepted as frame 3.
    QTest::newRow("unparseable middle frame")
        << QList<QByteArray>{pageRecords(0, 0, 2, rssiValues(0, 2), &encFirst, true), bytes(kTruncatedRecord),
                             QByteArray(), pageRecords(3, 2, 1, rssiValues(2, 1), &encLast, false)}
        << 1 << 1 << expectedRsl(0, 2, 2, 2) + expectedRsl(2, 1, 1, 1)
        << QStringList{"error: -1", "records: 0"};
    // A late page and its repetition: slots follow from positions, so a shifted list is refused.
    const QByteArray enc1b = flagValues(20, 1);
    // Frame 1 should carry page 1. The whole result is dropped, entries of the good first page
    // included, and the status is 0 although the exchange succeeded.
    QTest::newRow("page repeated")
        << QList<QByteArray>{pageRecords(0, 0, 20, rssiValues(0, 20), &enc20, true),
                             pageRecords(0, 0, 20, rssiValues(0, 20), &enc20, true),
                             pageRecords(1, 20, 1, rssiValues(20, 1), &enc1b, false)}
        << 1 << 0 << QStringList{} << QStringList{"reply frame 1 carries list page 0, list discarded"};
    QTest::newRow("page skipped")
        << QList<QByteArray>{pageRecords(0, 0, 20, rssiValues(0, 20), &enc20, true),
                             pageRecords(2, 20, 1, rssiValues(20, 1), &enc1b, false)}
        << 1 << 0 << QStringList{} << QStringList{"reply frame 1 carries list page 2, list discarded"};
    QTest::newRow("exchange failed") << QList<QByteArray>{} << 0 << 0 << QStringList{} << QStringList{"error"};
}

void TestGatewayReplies::radioScanList()
{
    QFETCH(QList<QByteArray>, pages);
    QFETCH(int, exchangeStatus);
    QFETCH(QStringList, logs);

    Reply reply(pages, exchangeStatus);
    expectLogs(logs);
    const MbusResult<std::list<RadioScanListEntry>> result = GatewayReplies::radioScanList(reply.result);
    QTEST(result.status, "status");
    QTEST(describeAll(result.value, describeRsl), "entries");
}

void TestGatewayReplies::whitelist_data()
{
    QTest::addColumn<QList<QByteArray>>("pages");
    QTest::addColumn<int>("exchangeStatus");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("logs");

    // Pages hold 18 entries here: 2 + 18 * 8 = 146 bytes of addresses and 2 + 18 = 20 of flags.
    // first runs on over the pages, 0, 18, 36, so the 39 expected entries form one sequence.
    QTest::newRow("18 + 18 + 3 entries over three frames")
        << QList<QByteArray>{pageRecords(0, 0, 18, flagValues(0, 18), nullptr, true),
                             pageRecords(1, 18, 18, flagValues(18, 18), nullptr, true),
                             pageRecords(2, 36, 3, flagValues(36, 3), nullptr, false)}
        << 1 << 1 << expectedWl(0, 39, 39)
        << QStringList{"got 18 entries", "record 0 with length: 146", "record 1 with length: 20", "got 3 entries"};
    QTest::newRow("2-byte first record contributes nothing")
        << QList<QByteArray>{pageRecords(0, 0, 0, QByteArray(), nullptr, false)} << 1 << 1 << QStringList{}
        << QStringList{"got 0 entries", "record 0 with length: 2"};
    QTest::newRow("short key flags")
        << QList<QByteArray>{pageRecords(0, 0, 4, flagValues(0, 2), nullptr, false)} << 1 << 1
        << expectedWl(0, 4, 2) << QStringList{"record 1 with length: 4"};
    QTest::newRow("third record ignored")
        << QList<QByteArray>{pageRecords(0, 0, 1, bytes("00"), nullptr, false) + lvarRecord("FD 71", bytes("00 01 01"))}
        << 1 << 1 << expectedWl(0, 1, 0) << QStringList{"records: 3"};
    QTest::newRow("frame without records") << QList<QByteArray>{QByteArray()} << 1 << 1 << QStringList{}
                                           << QStringList{"records: 0"};
    // The addresses are on page 0 but the flags say page 1. The index in the second record is
    // checked too, since flags of another page would be given to the wrong meters.
    QTest::newRow("flags of another page")
        << QList<QByteArray>{lvarRecord("79", bytes("00 01") + addressBytes(meterAddress(0)))
                             + lvarRecord("FD 71", bytes("01 01 01"))}
        << 1 << 0 << QStringList{} << QStringList{"reply frame 0 carries list page 1, list discarded"};
    QTest::newRow("exchange failed") << QList<QByteArray>{} << 0 << 0 << QStringList{} << QStringList{"error"};
}

void TestGatewayReplies::whitelist()
{
    QFETCH(QList<QByteArray>, pages);
    QFETCH(int, exchangeStatus);
    QFETCH(QStringList, logs);

    Reply reply(pages, exchangeStatus);
    expectLogs(logs);
    const MbusResult<std::list<WhitelistEntry>> result = GatewayReplies::whitelist(reply.result);
    QTEST(result.status, "status");
    QTEST(describeAll(result.value, describeWl), "entries");
}

void TestGatewayReplies::meterInfo_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<int>("exchangeStatus");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("rssi");
    QTest::addColumn<int>("age");
    QTest::addColumn<QStringList>("logs");

    // B5 is a signed byte, 181 - 256 = -75; the age 02 01 is low byte first, 0x0102 = 258.
    QTest::newRow("rssi -75, age 258") << bytes("01 FD 71 B5 02 74 02 01") << 1 << 1 << -75 << 258
                                       << QStringList{" meter read success"};
    // An answer without records comes back as status 0, the same as a failed exchange; the log
    // line is what tells them apart.
    QTest::newRow("empty slot") << QByteArray() << 1 << 0 << 0 << 0 << QStringList{"first record is null"};
    // The RSSI record must hold one byte and the age record two. If either is off, both results
    // stay 0, even when the other record is good.
    QTest::newRow("2-byte first record") << bytes("02 FD 71 B5 00 02 74 02 01") << 1 << 0 << 0 << 0
                                         << QStringList{"unexpected length for rssi: 2"};
    QTest::newRow("no age record") << bytes("01 FD 71 B5") << 1 << 0 << 0 << 0 << QStringList{"missing record"};
    QTest::newRow("1-byte age") << bytes("01 FD 71 B5 01 74 02") << 1 << 0 << 0 << 0
                                << QStringList{"unexpeced length for value: 1"};
    QTest::newRow("unparseable") << bytes(kTruncatedRecord) << 1 << 0 << 0 << 0 << QStringList{"error: -1"};
    QTest::newRow("exchange failed") << bytes("01 FD 71 B5 02 74 02 01") << 0 << 0 << 0 << 0
                                     << QStringList{"meter read failed"};
}

void TestGatewayReplies::meterInfo()
{
    QFETCH(QByteArray, records);
    QFETCH(int, exchangeStatus);
    QFETCH(QStringList, logs);

    Reply reply({records}, exchangeStatus);
    expectLogs(logs);
    const MbusResult<MbusMeterInfo> result = GatewayReplies::meterInfo(reply.result);
    QTEST(result.status, "status");
    QTEST(int(result.value.rssi), "rssi");
    QTEST(int(result.value.age), "age");
}

void TestGatewayReplies::meterData_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<int>("exchangeStatus");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("logs");
    QTest::addColumn<QStringList>("decoded");

    // 0x12345678 is 305419896; VIF 13 counts litres, which gives 305419.896 m³.
    const QByteArray volume = bytes("04 13 78 56 34 12");     // 4 value bytes
    const QByteArray flow = bytes("02 3B 22 11");             // 2 value bytes
    const QByteArray rssi = bytes("01 FD 71 C4");
    const QByteArray age = bytes("02 74 0A 00");
    const QByteArray container = bytes("0D FD 3B 04 DE AD BE EF");

    // data collects the value bytes of the data records one after the other, without DIF and VIF.
    // RSSI and age are added by the gateway, so they appear in neither data nor decoded.
    QTest::newRow("class 1: data records with rssi and age")
        << volume + flow + rssi + age << 1 << 1 << bytes("78 56 34 12 22 11")
        << QStringList{" meter read success", "received message containing datarecord", "record length: 4",
                       "\"78 56 34 12\"", "record length: 2", "received message containing RSSI",
                       "received message containing AGE"}
        << QStringList{"Volume: 305419.896 m³", "Volume flow: 4.386 m³/h"};
    // A date needs two bytes and this record has one. It does not fail the reply: its raw byte
    // stays in data, and decoded shows it with a message.
    QTest::newRow("class 1: a record that cannot be decoded")
        << bytes("01 6C 05") + volume << 1 << 1 << bytes("05 78 56 34 12")
        << QStringList{"record could not be decoded: a date or time cannot be coded in DIF data field 0x1"}
        << QStringList{"Date: record could not be decoded", "Volume: 305419.896 m³"};
    QTest::newRow("class 2: only rssi and age") << rssi + age << 1 << 2 << QByteArray() << QStringList{} << QStringList{};
    QTest::newRow("class 2: no records") << QByteArray() << 1 << 2 << QByteArray() << QStringList{} << QStringList{};
    QTest::newRow("class 3: container first")
        << container + volume + rssi << 1 << 3 << QByteArray()
        << QStringList{"got an mbus container, decryption did not work"} << QStringList{};
    // The volume before the container has already been logged when the container turns up; its
    // bytes must be dropped again, so data is empty.
    QTest::newRow("class 3: container after data") << volume + container << 1 << 3 << QByteArray()
                                                   << QStringList{"record length: 4"} << QStringList{};
    QTest::newRow("class 0: exchange failed") << volume << 0 << 0 << QByteArray()
                                              << QStringList{"meter read failed"} << QStringList{};
    QTest::newRow("class 0: unparseable") << bytes(kTruncatedRecord) << 1 << 0 << QByteArray()
                                          << QStringList{"error: -1"} << QStringList{};
}

void TestGatewayReplies::meterData()
{
    QFETCH(QByteArray, records);
    QFETCH(int, exchangeStatus);
    QFETCH(QStringList, logs);
    QFETCH(QByteArray, data);

    Reply reply({records}, exchangeStatus);
    expectLogs(logs);
    // The second argument is the device the reply must come from. It is the one in replyFrame()'s
    // header, so no row here is refused for its sender.
    const MbusResult<MbusMeterData> result = GatewayReplies::meterData(reply.result, kHeaderAddress);
    QTEST(result.status, "status");
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(result.value.data.data()), int(result.value.data.size())), data);
    // Only a reply the gateway could not decrypt is kept, as it came.
    QCOMPARE(bool(result.value.undecrypted), result.status == 3);
    // Covers the whole data part, the 12-byte header included: for container, volume and rssi 12 +
    // 8 + 6 + 4 = 30 bytes. openedMeterData() needs that header for the IV.
    if (result.value.undecrypted)
        QCOMPARE(result.value.undecrypted->data_size, reply.result.value->data_size);
    QStringList decoded;
    for (const MbusDecodedRecord& r : result.value.records) {
        decoded << QString::fromStdString(r.quantityText() + ": " + r.displayText());
    }
    QTEST(decoded, "decoded");
}

void TestGatewayReplies::meterDataFromAnotherDevice_data()
{
    QTest::addColumn<quint64>("selected");
    QTest::addColumn<int>("status");
    QTest::newRow("the selected meter") << quint64(kHeaderAddress) << 1;
    QTest::newRow("another identification number") << quint64(kHeaderAddress + 1) << 0;
    // Each mask flips the lowest bit of one part: bit 32 for the manufacturer, 48 for the version,
    // 56 for the medium. 4558 becomes 4559 here. Together with the changed id, the rows make the
    // check cover all four parts of the address.
    QTest::newRow("another manufacturer") << quint64(kHeaderAddress ^ 0x0000000100000000ull) << 0;
    QTest::newRow("another version") << quint64(kHeaderAddress ^ 0x0001000000000000ull) << 0;
    QTest::newRow("another medium") << quint64(kHeaderAddress ^ 0x0100000000000000ull) << 0;
}

void TestGatewayReplies::meterDataFromAnotherDevice()
{
    QFETCH(quint64, selected);
    Reply reply({bytes("04 13 78 56 34 12")});
    const MbusResult<MbusMeterData> result = GatewayReplies::meterData(reply.result, selected);
    QTEST(result.status, "status");
    QCOMPARE(result.value.data.empty(), result.status != 1);
}

void TestGatewayReplies::undecryptedReplyOpensHere()
{
    // The meter's records as it encrypts them, under the reply header's IV (access number 5).
    const QByteArray header = bytes("78 56 34 12 58 45 01 36 05 00 00 00");
    const std::vector<unsigned char> records{0x04, 0x13, 0x78, 0x56, 0x34, 0x12, 0x02, 0x3B, 0x22, 0x11};
    MbusAesKey key;
    QVERIFY(key.setHex("0EB7AF18990BDB98AA9D5C5012BF5EDF"));
    // The header must be the one replyFrame() writes, as the decoder derives the IV from the reply
    // and would otherwise get unreadable bytes.
    const std::vector<unsigned char> cipher =
        mbusMode5Encrypt(key, mbusMode5Iv(reinterpret_cast<const unsigned char*>(header.constData())), records);
    QCOMPARE(cipher.size(), size_t(16));
    const QByteArray container = QByteArray(bytes("0D FD 3B")) + char(cipher.size())
        + QByteArray(reinterpret_cast<const char*>(cipher.data()), int(cipher.size()));
    Reply reply({container + bytes("01 FD 71 C4 02 74 0A 00")});
    const MbusResult<MbusMeterData> held = GatewayReplies::meterData(reply.result, kHeaderAddress);
    QCOMPARE(held.status, 3);
    QVERIFY(held.value.undecrypted);

    // Opened with the meter's key: its two records, without what the gateway added.
    MbusDecryptResult why = MbusDecryptResult::LibraryFailure;
    const MbusResult<MbusMeterData> opened = GatewayReplies::openedMeterData(*held.value.undecrypted, key, &why);
    // why was preset to LibraryFailure, so this also proves that the call wrote it.
    QCOMPARE(why, MbusDecryptResult::Opened);
    QCOMPARE(opened.status, 1);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(opened.value.data.data()), int(opened.value.data.size())),
             bytes("78 56 34 12 22 11"));
    // Volume and flow. Filler bytes and the gateway's rssi and age are not counted.
    QCOMPARE(opened.value.records.size(), size_t(2));
    QVERIFY(!opened.value.undecrypted);

    MbusAesKey other;
    QVERIFY(other.setHex("D8423E7932427176A233B7A76887BB62"));
    // A wrong key is noticed by the decrypted text not beginning with the filler bytes. The held
    // frame is used a second time here, so opening must leave it unchanged.
    const MbusResult<MbusMeterData> refused = GatewayReplies::openedMeterData(*held.value.undecrypted, other, &why);
    QCOMPARE(why, MbusDecryptResult::NoFillerStart);
    // Still 3: the reply counts as undecrypted and nothing of the garbled text is handed out.
    QCOMPARE(refused.status, 3);
    QVERIFY(refused.value.data.empty() && refused.value.records.empty());
}

QTEST_GUILESS_MAIN(TestGatewayReplies)
#include "tst_gatewayreplies.moc"
