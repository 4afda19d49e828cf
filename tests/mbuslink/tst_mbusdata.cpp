// Application layer: gateway replies, command records, record limits, codes, per-thread state.
#include "mbuslink/mbus.h"

#include <QtTest>

#include <atomic>
#include <thread>

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// A gateway's variable data reply: RSP_UD, CI 72, header ID 14839120, QJX, version 1, medium 36.
mbus_frame replyFrame(const QByteArray& records, unsigned char control = 0x08, unsigned char ci = 0x72)
{
    // Zeroing leaves the fields not set here, such as next, with defined values.
    mbus_frame f{};
    f.type = MBUS_FRAME_TYPE_LONG;
    f.control = control;
    f.address = 0xFD;
    f.control_information = ci;
    // Only CI 72 gets the 12 header bytes: four of identification, two of manufacturer, version,
    // medium, then access number, status and two signature bytes. The identification is stored low
    // byte first, so 20 91 83 14 reads as 14839120.
    const QByteArray data = (ci == 0x72 ? hex("2091831458450136" "07000000") : QByteArray()) + records;
    // The copy has no bounds check. Callers must keep header and records together within
    // MBUS_FRAME_DATA_LENGTH, which leaves the records that length minus 12.
    memcpy(f.data, data.constData(), size_t(data.size()));
    f.data_size = size_t(data.size());
    return f;
}

// Copies the bytes, so the result stays usable after the record list is freed.
QByteArray value(const mbus_data_record* r)
{
    return QByteArray(reinterpret_cast<const char*>(r->data), int(r->data_len));
}

QByteArray vifes(const mbus_data_record* r)
{
    return QByteArray(reinterpret_cast<const char*>(r->drh.vib.vife), int(r->drh.vib.nvife));
}

QByteArray difes(const mbus_data_record* r)
{
    return QByteArray(reinterpret_cast<const char*>(r->drh.dib.dife), int(r->drh.dib.ndife));
}

// Index 0 is r itself. Past the end the result is null, which callers here dereference without a
// check, so they compare the record count first.
const mbus_data_record* at(const mbus_data_record* r, int i)
{
    while (r && i-- > 0)
        r = r->next;
    return r;
}

// Walks records of a byte span; returns -1 or the record count.
int walk(const QByteArray& bytes, mbus_data_record** records, int* more = nullptr)
{
    // Starts at a value no test expects, so a parser that leaves the count untouched on success
    // shows up as 99.
    size_t count = 99;
    const int r = mbus_data_records_parse(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                          size_t(bytes.size()), records, &count, more);
    // Zero records is a success and differs from -1, the failure. The caller owns the list and has
    // to free it.
    return r == 0 ? int(count) : -1;
}

} // namespace

class TestMbusData : public QObject {
    Q_OBJECT
private slots:
    void gatewayState();
    void radioScanListPage();
    void meterReplies();
    void commandRecords();
    void lvarLengths_data();
    void lvarLengths();
    void recordErrors_data();
    void recordErrors();
    void frameKinds_data();
    void frameKinds();
    void secondaryAddress();
    void manufacturerId_data();
    void manufacturerId();
    void manufacturerDecode();
    void perThreadBuffers();
};

// Plain-text VIFs travel reversed behind a length byte: 7C 0A announces ten characters, and
// "edoM-suBMw" must come out as "wMBus-Mode". DIF 01 then takes one data byte and DIF 02 takes
// two. The six records mix this form with coded VIFs and with records that carry no data.
void TestMbusData::gatewayState()
{
    // wire profile: mode, RSL entries, WL entries (plain-text VIFs), firmware, RSSI and age flags
    const QByteArray bytes = hex("017C0A") + QByteArray("edoM-suBMw") + hex("03")
        + hex("027C0B") + QByteArray("seirtnE-LSR") + hex("1400")
        + hex("017C0A") + QByteArray("seirtnE-LW") + hex("05")
        + hex("0DFD0E05") + QByteArray("0.5.1") + hex("00FD71") + hex("0074");
    mbus_frame f = replyFrame(bytes);
    mbus_frame_data d;
    QCOMPARE(mbus_frame_data_parse(&f, &d), 0);
    QCOMPARE(d.type, MBUS_DATA_TYPE_VARIABLE);
    QCOMPARE(int(d.data_var.nrecords), 6);
    QCOMPARE(d.data_var.more_records_follow, 0);
    QCOMPARE(int(d.data_var.header.manufacturer[0]), 0x58);
    QCOMPARE(int(d.data_var.header.medium), 0x36);

    const mbus_data_record* r = d.data_var.record;
    QCOMPARE(QByteArray(r->drh.vib.custom_vif), QByteArray("wMBus-Mode"));
    QCOMPARE(value(r), hex("03"));
    r = at(d.data_var.record, 1);
    QCOMPARE(QByteArray(r->drh.vib.custom_vif), QByteArray("RSL-Entries"));
    // Data bytes stay in wire order; low byte first, 14 00 stands for 20.
    QCOMPARE(value(r), hex("1400"));
    r = at(d.data_var.record, 2);
    QCOMPARE(QByteArray(r->drh.vib.custom_vif), QByteArray("WL-Entries"));
    QCOMPARE(value(r), hex("05"));
    // DIF 0D means variable length: the LVAR byte 05 after the VIFE gives the data size. It is
    // kept in lvar and is not part of the value.
    r = at(d.data_var.record, 3);
    QCOMPARE(int(r->drh.vib.vif), 0xFD);
    QCOMPARE(vifes(r), hex("0E"));
    QCOMPARE(int(r->lvar), 5);
    QCOMPARE(value(r), QByteArray("0.5.1")); // as received; the reader reverses it
    // Only a plain-text VIF fills custom_vif; for a coded one it must be an empty string, not
    // leftovers from an earlier record.
    QCOMPARE(QByteArray(r->drh.vib.custom_vif), QByteArray());
    // DIF 00 declares no data, so the record consists of its VIF and VIFE alone and the next one
    // starts right behind it.
    r = at(d.data_var.record, 4);
    QCOMPARE(int(r->drh.vib.vif), 0xFD);
    QCOMPARE(vifes(r), hex("71"));
    QCOMPARE(int(r->data_len), 0);
    r = at(d.data_var.record, 5);
    QCOMPARE(int(r->drh.vib.vif), 0x74);
    // 74 has its top bit clear, so no VIFE follows.
    QCOMPARE(int(r->drh.vib.nvife), 0);
    QVERIFY(r->next == nullptr);
    mbus_data_record_free(d.data_var.record);
}

// Each of the three lists opens with 00 14, and hex 14 is 20 entries. The address list is
// therefore 2 + 20 * 8 = 162 bytes long, and the other two are 2 + 20 = 22 bytes each.
void TestMbusData::radioScanListPage()
{
    // A full page of 20 entries (162 bytes of addresses) that announces a further page.
    QByteArray addresses = hex("0014");
    QByteArray rssi = hex("0014");
    QByteArray encrypted = hex("0014");
    for (int i = 0; i < 20; ++i) {
        addresses += hex("2091831458450107");
        // Overwrites the first byte of the address just appended with the index, so all 20 differ
        // and a shifted or repeated entry would be noticed.
        addresses[addresses.size() - 8] = char(i);
        rssi += char(-40 - i);
        encrypted += char(i & 1);
    }
    // The list sizes double as LVAR bytes: 162 is hex A2, still within the range up to BF where
    // LVAR is the length itself. A longer list would need another encoding.
    const QByteArray bytes = hex("0D79") + char(addresses.size()) + addresses + hex("0DFD71")
        + char(rssi.size()) + rssi + hex("0DFD3A") + char(encrypted.size()) + encrypted + hex("1F");
    QCOMPARE(addresses.size(), 162);
    mbus_frame f = replyFrame(bytes);
    // The records take 165 + 26 + 26 + 1 = 218 bytes, which makes 230 with the header.
    QVERIFY(f.data_size <= MBUS_FRAME_DATA_LENGTH);
    mbus_frame_data d;
    QCOMPARE(mbus_frame_data_parse(&f, &d), 0);
    // The closing 1F counts as a record of its own without data, so three lists give four records.
    // It also sets more_records_follow.
    QCOMPARE(int(d.data_var.nrecords), 4);
    QCOMPARE(d.data_var.more_records_follow, 1);
    QCOMPARE(value(at(d.data_var.record, 0)), addresses);
    QCOMPARE(value(at(d.data_var.record, 1)), rssi);
    QCOMPARE(value(at(d.data_var.record, 2)), encrypted);
    QCOMPARE(int(at(d.data_var.record, 3)->drh.dib.dif), 0x1F);
    QCOMPARE(int(at(d.data_var.record, 3)->data_len), 0);
    mbus_data_record_free(d.data_var.record);
}

void TestMbusData::meterReplies()
{
    // meter info of a slot: RSSI and age
    mbus_frame f = replyFrame(hex("01FD71C3" "02742C01"));
    mbus_frame_data d;
    QCOMPARE(mbus_frame_data_parse(&f, &d), 0);
    QCOMPARE(int(d.data_var.nrecords), 2);
    QCOMPARE(value(d.data_var.record), hex("C3"));
    // 2C 01 is low byte first, hex 012C or 300; the parser hands over the raw bytes and leaves
    // that conversion to its reader.
    QCOMPARE(value(d.data_var.record->next), hex("2C01"));
    mbus_data_record_free(d.data_var.record);

    // an encrypted container, then the gateway's RSSI
    f = replyFrame(hex("0DFD3B05" "1122334455" "01FD71C3"));
    // d is reused, which works because the earlier list was freed first; the parse overwrites the
    // record pointer.
    QCOMPARE(mbus_frame_data_parse(&f, &d), 0);
    QCOMPARE(int(d.data_var.nrecords), 2);
    QCOMPARE(vifes(d.data_var.record), hex("3B"));
    // The container's content is passed through unread, and its LVAR of 5 puts the start of the
    // next record at 01.
    QCOMPARE(value(d.data_var.record), hex("1122334455"));
    mbus_data_record_free(d.data_var.record);

    // an empty slot: header only
    f = replyFrame(QByteArray());
    // A reply that ends after the 12 header bytes is valid and has no list to free.
    QCOMPARE(mbus_frame_data_parse(&f, &d), 0);
    QCOMPARE(int(d.data_var.nrecords), 0);
    QVERIFY(d.data_var.record == nullptr);
}

// These records go straight to the walker without the 12-byte header, because a CI 51 frame has
// none.
void TestMbusData::commandRecords()
{
    // The master's CI 51 records decode with the same walker.
    mbus_data_record* rec = nullptr;
    const QByteArray configure = hex("017C0A") + QByteArray("edoM-suBMw") + hex("05" "00FDF10C" "00F40D");
    QCOMPARE(walk(configure, &rec), 3);
    QCOMPARE(QByteArray(rec->drh.vib.custom_vif), QByteArray("wMBus-Mode"));
    QCOMPARE(value(rec), hex("05"));
    QCOMPARE(int(rec->next->drh.vib.vif), 0xFD);
    // FD is kept as the VIF and the bytes behind it as VIFEs. F1 has its top bit set, so 0C still
    // belongs to the chain; 0C has it clear and ends it.
    QCOMPARE(vifes(rec->next), hex("F10C"));
    QCOMPARE(int(rec->next->next->drh.vib.vif), 0xF4);
    QCOMPARE(vifes(rec->next->next), hex("0D"));
    mbus_data_record_free(rec);

    // The slot is the storage number spread over DIF and DIFEs. Bit 6 of C7 gives 1, the low four
    // bits of 84 give 4 * 2 = 8, and those of 40 add nothing, so the result is 9. The 7 in C7
    // means eight data bytes, here the address.
    QCOMPARE(walk(hex("C78440F900" "2091831458450136"), &rec), 1); // add at slot 9
    QCOMPARE(int(rec->drh.dib.dif), 0xC7);
    QCOMPARE(difes(rec), hex("8440"));
    QCOMPARE(vifes(rec), hex("00"));
    QCOMPARE(value(rec), hex("2091831458450136"));
    mbus_data_record_free(rec);

    const QByteArray key = hex("000102030405060708090A0B0C0D0E0F");
    // Same layout as above, but bit 6 of 8D is clear, so the slot is 0 + 8 = 8. The D asks for an
    // LVAR byte, and hex 10 there covers the 16 key bytes.
    QCOMPARE(walk(hex("8D8440FD990010") + key, &rec), 1); // set key at slot 8
    QCOMPARE(difes(rec), hex("8440"));
    QCOMPARE(vifes(rec), hex("9900"));
    QCOMPARE(int(rec->lvar), 0x10);
    QCOMPARE(value(rec), key);
    mbus_data_record_free(rec);

    // The low four bits of C0 are zero, so a delete carries no data; C0, 84 and 40 again give slot
    // 9.
    QCOMPARE(walk(hex("C08440F907"), &rec), 1); // delete at slot 9
    QCOMPARE(int(rec->data_len), 0);
    QCOMPARE(vifes(rec), hex("07"));
    mbus_data_record_free(rec);

    // Empty input has to reset the pointer, which still holds the list just freed.
    QCOMPARE(walk(QByteArray(), &rec), 0);
    QVERIFY(rec == nullptr);
    // 2F bytes are skipped between records and never become records themselves.
    QCOMPARE(walk(hex("2F2F2F"), &rec), 0); // fillers only
}

// Up to BF the LVAR is the length. In the C, D and E ranges the low four bits are: C3 gives 3, D9
// gives 9 and EF gives 15. From F0 the sizes are larger steps, 16 at F0, 32 at F4, 48 at F5 and 64
// at F6.
void TestMbusData::lvarLengths_data()
{
    QTest::addColumn<int>("lvar");
    QTest::addColumn<int>("length");
    QTest::newRow("text 0") << 0x00 << 0;
    QTest::newRow("text 191") << 0xBF << 191;
    QTest::newRow("positive BCD") << 0xC3 << 3;
    QTest::newRow("negative BCD") << 0xD9 << 9;
    QTest::newRow("binary") << 0xEF << 15;
    QTest::newRow("F0") << 0xF0 << 16;
    QTest::newRow("F4") << 0xF4 << 32;
    QTest::newRow("F5") << 0xF5 << 48;
    QTest::newRow("F6") << 0xF6 << 64;
}

void TestMbusData::lvarLengths()
{
    QFETCH(int, lvar);
    QFETCH(int, length);
    // For length 0 the payload is empty and the next record follows the LVAR byte directly.
    const QByteArray payload(length, '\x5A');
    // the record is followed by another one, so the length must be exact
    const QByteArray bytes = hex("0D13") + char(lvar) + payload + hex("0113" "07");
    mbus_data_record* rec = nullptr;
    QCOMPARE(walk(bytes, &rec), 2);
    QCOMPARE(value(rec), payload);
    QCOMPARE(value(rec->next), hex("07"));
    mbus_data_record_free(rec);
}

// Each row breaks one rule of the record layout: a length code with no meaning, or input that ends
// before the bytes its own header promises.
void TestMbusData::recordErrors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("reserved LVAR") << hex("0D13F7" "00");
    // CA is in the BCD range, but its low digit is above 9.
    QTest::newRow("reserved LVAR CA") << hex("0D13CA" "00");
    QTest::newRow("LVAR past end") << hex("0D1305" "01020304");
    QTest::newRow("LVAR missing") << hex("0D13");
    // DIF 04 calls for four data bytes and only three follow.
    QTest::newRow("data past end") << hex("0413" "010203");
    QTest::newRow("VIF missing") << hex("04");
    QTest::newRow("DIFE missing") << hex("84");
    // The chain ends properly, since its last byte has the top bit clear, and the VIF and data
    // behind it are complete. Only the count is wrong, as ten is the most a record may hold.
    QTest::newRow("11 DIFEs") << hex("84" "8080808080808080808000" "13" "01020304");
    // 93 has its top bit set and so promises a VIFE that never comes.
    QTest::newRow("VIFE missing") << hex("0493");
    QTest::newRow("11 VIFEs") << hex("04" "93" "8080808080808080808000" "01020304");
    QTest::newRow("plain text past end") << hex("017C05" "4142");
    QTest::newRow("plain text length missing") << hex("017C");
    // 0F takes the rest of the input as manufacturer data, here one byte more than a record can
    // hold.
    QTest::newRow("manufacturer data over 234") << (hex("0F") + QByteArray(235, '\x01'));
    // The first record is already decoded when the second fails, so this row covers dropping a
    // partly built list.
    QTest::newRow("good then bad") << hex("0113" "07" "0413" "01");
}

void TestMbusData::recordErrors()
{
    QFETCH(QByteArray, bytes);
    // A pointer that must never be followed: the parser has to treat it as output only and replace
    // it with null on failure. Reading or freeing the old value would crash here.
    mbus_data_record* rec = reinterpret_cast<mbus_data_record*>(1);
    size_t count = 99;
    QCOMPARE(mbus_data_records_parse(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                     size_t(bytes.size()), &rec, &count, nullptr),
             -1);
    QVERIFY(rec == nullptr);
    QCOMPARE(int(count), 0);

    // In a reply frame the same bytes fail the whole parse and leave no records behind.
    if (bytes.size() <= MBUS_FRAME_DATA_LENGTH - 12) {
        // The 12 header bytes must fit as well. Even the longest row, 236 bytes, does with room
        // for 240.
        mbus_frame f = replyFrame(bytes);
        mbus_frame_data d;
        QCOMPARE(mbus_frame_data_parse(&f, &d), -1);
        QVERIFY(d.data_var.record == nullptr);
        QCOMPARE(int(d.data_var.nrecords), 0);
    }
}

// The type column holds 1 for fixed, 2 for variable and 3 for error data. Rows that fail carry 0,
// which is not compared with the parsed type.
void TestMbusData::frameKinds_data()
{
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("ci");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("type");

    QTest::newRow("variable, header only") << 0x08 << 0x72 << hex("2091831458450136" "07000000") << 0 << 2;
    QTest::newRow("variable, header 11 bytes") << 0x08 << 0x72 << hex("2091831458450136" "070000") << -1 << 0;
    // 38 is 08 with the bits 20 and 10 added, so a reply must be recognised with these status bits
    // masked out.
    QTest::newRow("variable, RSP_UD ACD DFC") << 0x38 << 0x72 << hex("2091831458450136" "07000000") << 0 << 2;
    // The fixed layout needs exactly these 16 bytes: four of identification, counter, status, two
    // type bytes and two values of four bytes each. The next row takes one away.
    QTest::newRow("fixed") << 0x08 << 0x73 << hex("78563412" "0A00E97E" "01000000" "35010000") << 0 << 1;
    QTest::newRow("fixed, 15 bytes") << 0x08 << 0x73 << hex("78563412" "0A00E97E" "01000000" "350100") << -1 << 0;
    QTest::newRow("error reply") << 0x08 << 0x70 << hex("02") << 0 << 3;
    // The data would parse as a header, but control 53 is a request from the master, and only
    // replies are decoded.
    QTest::newRow("master SND_UD") << 0x53 << 0x72 << hex("2091831458450136" "07000000") << -1 << 0;
    QTest::newRow("master CI 51") << 0x53 << 0x51 << hex("017A05") << -1 << 0;
    QTest::newRow("unsupported CI") << 0x08 << 0x78 << hex("0113") << -1 << 0;
}

void TestMbusData::frameKinds()
{
    QFETCH(int, control);
    QFETCH(int, ci);
    QFETCH(QByteArray, data);
    QFETCH(int, result);
    QFETCH(int, type);

    mbus_frame f{};
    f.type = MBUS_FRAME_TYPE_LONG;
    f.control = static_cast<unsigned char>(control);
    f.control_information = static_cast<unsigned char>(ci);
    memcpy(f.data, data.constData(), size_t(data.size()));
    f.data_size = size_t(data.size());
    mbus_frame_data d;
    QCOMPARE(mbus_frame_data_parse(&f, &d), result);
    if (result == 0)
        QCOMPARE(d.type, type);
    if (type == MBUS_DATA_TYPE_ERROR)
        QCOMPARE(d.error, 2);
    // Runs for failed rows too, so it depends on the parser setting the record pointer whatever
    // the outcome.
    mbus_data_record_free(d.data_var.record);

    // Short frames and acknowledgements carry no application data.
    mbus_frame ack{};
    ack.type = MBUS_FRAME_TYPE_ACK;
    QCOMPARE(mbus_frame_data_parse(&ack, &d), -1);
    QCOMPARE(mbus_frame_data_parse(nullptr, &d), -1);
    QCOMPARE(mbus_frame_data_parse(&f, nullptr), -1);
}

// The first four bytes are turned round, 20 91 83 14 becoming 14839120, while manufacturer,
// version and medium keep their wire order, 2D2C0102. Together they make 16 hex digits.
void TestMbusData::secondaryAddress()
{
    mbus_frame f{};
    f.type = MBUS_FRAME_TYPE_LONG;
    f.control = 0x08;
    f.control_information = 0x72;
    const QByteArray header = hex("209183142D2C0102" "00000000");
    memcpy(f.data, header.constData(), 12);
    f.data_size = 12;
    QCOMPARE(QByteArray(mbus_frame_get_secondary_address(&f)), QByteArray("148391202D2C0102"));

    // From here one property at a time is spoiled and then restored, so each null result has a
    // single cause.
    f.data_size = 11;
    QVERIFY(mbus_frame_get_secondary_address(&f) == nullptr);
    f.data_size = 12;
    f.control_information = 0x73;
    QVERIFY(mbus_frame_get_secondary_address(&f) == nullptr);
    f.control_information = 0x72;
    f.type = MBUS_FRAME_TYPE_SHORT;
    QVERIFY(mbus_frame_get_secondary_address(&f) == nullptr);
    QVERIFY(mbus_frame_get_secondary_address(nullptr) == nullptr);
}

// Three letters pack into five bits each, with A as 1. ABC is 1 * 1024 + 2 * 32 + 3 = 1091, hex
// 0443. Zero is the answer for text that isn't exactly three letters.
void TestMbusData::manufacturerId_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<uint>("id");
    QTest::newRow("ABC") << QByteArray("ABC") << 0x0443u;
    QTest::newRow("QJX") << QByteArray("QJX") << 0x4558u;
    QTest::newRow("lower case") << QByteArray("qjx") << 0x4558u;
    QTest::newRow("ZZZ") << QByteArray("ZZZ") << 0x6B5Au;
    QTest::newRow("two letters") << QByteArray("AB") << 0u;
    QTest::newRow("four letters") << QByteArray("ABCD") << 0u;
    QTest::newRow("digit") << QByteArray("A1C") << 0u;
    // The at sign and the bracket are the characters just before A and just after Z, so these rows
    // guard both ends of the letter range.
    QTest::newRow("at sign") << QByteArray("@BC") << 0u;
    QTest::newRow("bracket") << QByteArray("AB[") << 0u;
    QTest::newRow("empty") << QByteArray("") << 0u;
}

void TestMbusData::manufacturerId()
{
    QFETCH(QByteArray, text);
    QFETCH(uint, id);
    QCOMPARE(mbus_manufacturer_id(text.constData()), id);
}

void TestMbusData::manufacturerDecode()
{
    // The low byte comes first, as in the frame: 58 and 45 stand for the number 4558.
    QCOMPARE(QByteArray(mbus_decode_manufacturer(0x58, 0x45)), QByteArray("QJX"));
    QCOMPARE(QByteArray(mbus_decode_manufacturer(0x43, 0x04)), QByteArray("ABC"));
    QCOMPARE(QByteArray(mbus_decode_manufacturer(0x58, 0xC5)), QByteArray("QJX")); // bit 15 ignored
    // Each group of five bits is added to 64, so zero bits give the at sign.
    QCOMPARE(QByteArray(mbus_decode_manufacturer(0x00, 0x00)), QByteArray("@@@")); // not validated
    QCOMPARE(mbus_manufacturer_id(nullptr), 0u);
}

void TestMbusData::perThreadBuffers()
{
    // Each thread sees only its own decoded text, secondary address and error text.
    std::atomic<int> failures{0};
    // The worker counts mismatches instead of using the Qt Test macros, which would only return
    // from the lambda; the atomic counter is checked once both threads have finished.
    auto worker = [&failures](unsigned char low, unsigned char high, const char* expect, int tag) {
        mbus_frame f{};
        f.type = MBUS_FRAME_TYPE_LONG;
        f.control_information = 0x72;
        f.data_size = 12;
        f.data[0] = static_cast<unsigned char>(tag);
        // Sixteen digits and the terminator. The tag is the first identification byte on the wire,
        // so after reversal it lands in the fourth pair: tag hex 11 gives 00000011 followed by
        // eight zeros.
        char expectAddress[17];
        snprintf(expectAddress, sizeof expectAddress, "000000%02X00000000", tag);
        char expectError[32];
        snprintf(expectError, sizeof expectError, "thread %d", tag);
        for (int i = 0; i < 20000; ++i) {
            const char* text = mbus_decode_manufacturer(low, high);
            const char* address = mbus_frame_get_secondary_address(&f);
            mbus_error_str_set("thread %d", tag);
            // Gives the other thread a chance to run between filling the buffers and comparing
            // them, which is when a shared buffer would be overwritten.
            std::this_thread::yield();
            if (strcmp(text, expect) != 0 || strcmp(address, expectAddress) != 0
                || strcmp(mbus_error_str(), expectError) != 0)
                ++failures;
        }
    };
    std::thread a(worker, 0x58, 0x45, "QJX", 0x11);
    // Different letters, address and tag from the first thread, so text from the wrong thread
    // cannot match.
    std::thread b(worker, 0x43, 0x04, "ABC", 0x22);
    // Both joins must come before failures goes out of scope, as the lambda holds a reference to
    // it. Destroying a thread that is still joinable would end the program.
    a.join();
    b.join();
    QCOMPARE(failures.load(), 0);
}

QTEST_GUILESS_MAIN(TestMbusData)
#include "tst_mbusdata.moc"
