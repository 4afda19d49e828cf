// Link layer frames: exact packing of the frames the program sends, and validating parse.
#include "mbuslink/mbus.h"

#include <QtTest>

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// A frame that can't be packed gives an empty array, which no packed frame equals, so it fails a
// byte comparison instead of needing a check of its own.
QByteArray packed(mbus_frame* frame)
{
    unsigned char buf[MBUS_FRAME_MAX_LENGTH];
    const int n = mbus_frame_pack(frame, buf, sizeof buf);
    if (n < 0)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(buf), n);
}

// The result is 0 for a complete frame, -1 for an invalid one, and otherwise the number of bytes
// still wanted.
int parse(mbus_frame* frame, const QByteArray& bytes)
{
    return mbus_parse(frame, reinterpret_cast<const unsigned char*>(bytes.constData()),
                      static_cast<size_t>(bytes.size()));
}

} // namespace

class TestMbusFrame : public QObject {
    Q_OBJECT
private slots:
    void packMatchesWire_data();
    void packMatchesWire();
    void packRejects();
    void parseValidates_data();
    void parseValidates();
    void parseNeverAsksPastTheFrame();
    void selectionMask_data();
    void selectionMask();
};

// Short frames end with the low byte of control plus address: 7B + FD = 178, so 78, then the stop
// byte 16. Long frames repeat a length that counts control, address, CI and data, and their
// checksum covers those same bytes.
void TestMbusFrame::packMatchesWire_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("ci");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wire");

    const QByteArray mode = hex("7C0A65646F4D2D7375424D77"); // VIF 7C, "wMBus-Mode" reversed
    const QByteArray address = hex("2091831458450136");
    const QByteArray key = hex("000102030405060708090A0B0C0D0E0F");

    QTest::newRow("REQ_UD2 with FCB") << MBUS_FRAME_TYPE_SHORT << 0x7B << 0xFD << 0 << QByteArray()
                                      << hex("107BFD7816");
    // Differs from the row above only in bit 20 of the control byte, and the checksum drops by the
    // same amount.
    QTest::newRow("REQ_UD2 toggled") << MBUS_FRAME_TYPE_SHORT << 0x5B << 0xFD << 0 << QByteArray()
                                     << hex("105BFD5816");
    QTest::newRow("SND_NKE 5") << MBUS_FRAME_TYPE_SHORT << 0x40 << 5 << 0 << QByteArray()
                               << hex("1040054516");
    QTest::newRow("ack") << MBUS_FRAME_TYPE_ACK << 0 << 0 << 0 << QByteArray() << hex("E5");
    // The length 0B is 3 + 8 address bytes. The sum is hex 3BE, of which BE is sent. The literals
    // are joined before decoding, so a split in the middle of a byte does no harm.
    QTest::newRow("selection") << MBUS_FRAME_TYPE_LONG << 0x53 << 0xFD << 0x52 << address
                               << hex("680B0B6853FD52209183145845013" "6BE16");
    // The bytes add up to hex 400, so the checksum is 00; only the low byte of the sum counts.
    QTest::newRow("gateway state") << MBUS_FRAME_TYPE_LONG << 0x73 << 0xFD << 0x50 << hex("F0F060")
                                   << hex("68060668" "73FD50F0F060" "0016");
    // The length 11 is hex for 17: three leading bytes, the DIF, twelve bytes of plain-text VIF
    // and one data byte.
    QTest::newRow("transmission mode 3")
        << MBUS_FRAME_TYPE_LONG << 0x53 << 0xFD << 0x51 << (hex("01") + mode + hex("03"))
        << hex("68111168" "53FD51017C0A65646F4D2D7375424D7703" "CB16");
    QTest::newRow("configure mode 5, rssi on, age off")
        << MBUS_FRAME_TYPE_LONG << 0x53 << 0xFD << 0x51
        << (hex("01") + mode + hex("0500FDF10C00F40D"))
        << hex("68181868" "53FD51017C0A65646F4D2D7375424D77050" "0FDF10C00F40D" "C816");
    QTest::newRow("primary address 5") << MBUS_FRAME_TYPE_LONG << 0x73 << 0xFD << 0x51
                                       << hex("017A05") << hex("68060668" "73FD51017A05" "4116");
    QTest::newRow("read radio scan list") << MBUS_FRAME_TYPE_LONG << 0x73 << 0xFD << 0x50
                                          << hex("F0F010") << hex("68060668" "73FD50F0F010" "B016");
    QTest::newRow("read whitelist") << MBUS_FRAME_TYPE_LONG << 0x73 << 0xFD << 0x50
                                    << hex("F0F030") << hex("68060668" "73FD50F0F030" "D016");
    QTest::newRow("delete whitelist") << MBUS_FRAME_TYPE_LONG << 0x73 << 0xFD << 0x50
                                      << hex("F0F040") << hex("68060668" "73FD50F0F040" "E016");
    QTest::newRow("meter info slot 8") << MBUS_FRAME_TYPE_LONG << 0x73 << 0xFD << 0x50
                                       << hex("F8F050") << hex("68060668" "73FD50F8F050" "F816");
    // The slot is split over the low four bits of the first two bytes: F3 and F2 give 3 + 2 * 16 =
    // 35. In the row above, F8 and F0 give 8.
    QTest::newRow("meter info slot 35") << MBUS_FRAME_TYPE_LONG << 0x73 << 0xFD << 0x50
                                        << hex("F3F250") << hex("68060668" "73FD50F3F250" "F516");
    // This form holds the slot differently, with its lowest bit in bit 6 of the first byte. That
    // is clear in 87, and the 4 in 84 counts double, giving 8. Slot 9 below starts with C0, where
    // the bit is set.
    QTest::newRow("add whitelist slot 8")
        << MBUS_FRAME_TYPE_LONG << 0x53 << 0xFD << 0x51 << (hex("878440F900") + address)
        << hex("68101068" "53FD51878440F900" "2091831458450136" "0116");
    QTest::newRow("delete whitelist slot 9") << MBUS_FRAME_TYPE_LONG << 0x53 << 0xFD << 0x51
                                             << hex("C08440F907")
                                             << hex("68080868" "53FD51C08440F907" "2516");
    QTest::newRow("set key slot 8")
        << MBUS_FRAME_TYPE_LONG << 0x53 << 0xFD << 0x51 << (hex("8D8440FD990010") + key)
        << hex("681A1A68" "53FD518D8440FD990010" "000102030405060708090A0B0C0D0E0F" "1016");
    QTest::newRow("delete radio scan list") << MBUS_FRAME_TYPE_LONG << 0x53 << 0xFD << 0x50
                                            << hex("F0F020") << hex("68060668" "53FD50F0F020" "A016");
    // A control frame is a long frame without data, so its length is always 3.
    QTest::newRow("control frame error reply") << MBUS_FRAME_TYPE_CONTROL << 0x08 << 0x01 << 0x70
                                               << QByteArray() << hex("680303680801707916");
}

void TestMbusFrame::packMatchesWire()
{
    QFETCH(int, type);
    QFETCH(int, control);
    QFETCH(int, address);
    QFETCH(int, ci);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wire);

    mbus_frame* f = mbus_frame_new(type);
    QVERIFY(f);
    f->control = static_cast<unsigned char>(control);
    f->address = static_cast<unsigned char>(address);
    f->control_information = static_cast<unsigned char>(ci);
    memcpy(f->data, data.constData(), static_cast<size_t>(data.size()));
    f->data_size = static_cast<size_t>(data.size());
    // Compared as spaced hex text, so a mismatch is readable in the test log.
    QCOMPARE(packed(f).toHex(' ').toUpper(), wire.toHex(' ').toUpper());
    // The length is worked out from the frame's type and data size, and must agree with what
    // packing produced.
    QCOMPARE(mbus_frame_length(f), wire.size());

    // The same bytes parse back to the same frame.
    mbus_frame* back = mbus_frame_new(MBUS_FRAME_TYPE_ANY);
    QCOMPARE(parse(back, wire), MBUS_PARSE_COMPLETE);
    QCOMPARE(mbus_frame_type(back), type);
    // An acknowledgement is the single byte E5 and has no other fields. A short frame has control
    // and address but neither CI nor data.
    if (type != MBUS_FRAME_TYPE_ACK) {
        QCOMPARE(int(back->control), control);
        QCOMPARE(int(back->address), address);
    }
    if (type == MBUS_FRAME_TYPE_LONG || type == MBUS_FRAME_TYPE_CONTROL) {
        QCOMPARE(int(back->control_information), ci);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(back->data), int(back->data_size)), data);
    }
    mbus_frame_free(back);
    mbus_frame_free(f);
}

void TestMbusFrame::packRejects()
{
    unsigned char buf[MBUS_FRAME_MAX_LENGTH];
    mbus_frame* f = mbus_frame_new(MBUS_FRAME_TYPE_LONG);
    f->data_size = 4;
    // Four data bytes need nine more: four for the start sequence, then control, address, CI,
    // checksum and stop. A buffer one byte too small must be refused, not filled in part.
    QCOMPARE(mbus_frame_pack(f, buf, 12), -1); // needs 13
    QCOMPARE(mbus_frame_pack(f, buf, 13), 13);
    // The length byte counts the data plus 3 and can't exceed 255, so one more data byte than
    // MBUS_FRAME_DATA_LENGTH could not be expressed.
    f->data_size = MBUS_FRAME_DATA_LENGTH + 1;
    QCOMPARE(mbus_frame_pack(f, buf, sizeof buf), -1);
    f->data_size = MBUS_FRAME_DATA_LENGTH;
    QCOMPARE(mbus_frame_pack(f, buf, sizeof buf), MBUS_FRAME_MAX_LENGTH);
    QCOMPARE(int(buf[1]), 255);
    f->type = MBUS_FRAME_TYPE_CONTROL;
    // A control frame must not carry data, even though the length would fit.
    f->data_size = 1;
    QCOMPARE(mbus_frame_pack(f, buf, sizeof buf), -1);
    // This type is only a placeholder for parsing; it has no wire form.
    f->type = MBUS_FRAME_TYPE_ANY;
    f->data_size = 0;
    QCOMPARE(mbus_frame_pack(f, buf, sizeof buf), -1);
    QCOMPARE(mbus_frame_pack(nullptr, buf, sizeof buf), -1);
    QVERIFY(mbus_frame_new(5) == nullptr);
    mbus_frame_free(f);
}

// Type -1 marks rows without a complete frame, where the type isn't compared. The bad rows change
// one thing at a time, so each reaches its own check.
void TestMbusFrame::parseValidates_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("type");

    QTest::newRow("ack") << hex("E5") << 0 << MBUS_FRAME_TYPE_ACK;
    QTest::newRow("ack, trailing bytes ignored") << hex("E5E5") << 0 << MBUS_FRAME_TYPE_ACK;
    QTest::newRow("short") << hex("107BFD7816") << 0 << MBUS_FRAME_TYPE_SHORT;
    QTest::newRow("control") << hex("680303680801707916") << 0 << MBUS_FRAME_TYPE_CONTROL;
    QTest::newRow("long") << hex("68060668" "73FD50F0F060" "0016") << 0 << MBUS_FRAME_TYPE_LONG;
    QTest::newRow("RSP_UD with ACD and DFC") << hex("68030368" "380170" "A916")
                                             << 0 << MBUS_FRAME_TYPE_CONTROL;
    QTest::newRow("empty") << QByteArray() << 1 << -1;
    QTest::newRow("short, 2 of 5") << hex("107B") << 3 << -1;
    // The shortest frame with this start byte has nine bytes, so one received byte leaves 8.
    // Asking for more could overrun a control frame.
    QTest::newRow("long start alone") << hex("68") << 8 << -1;
    // Now the length is known: L is 6, the whole frame is 6 + 6 = 12 bytes and four are here.
    QTest::newRow("long header") << hex("68060668") << 8 << -1;
    QTest::newRow("long, one byte short") << hex("68060668" "73FD50F0F060" "00") << 1 << -1;
    QTest::newRow("unknown start") << hex("42") << -1 << -1;
    QTest::newRow("short, bad checksum") << hex("107BFD7916") << -1 << -1;
    QTest::newRow("short, bad stop") << hex("107BFD7817") << -1 << -1;
    // The checksum 00 + 05 = 05 is right, so only the control byte can be the reason for the
    // rejection. The last row does the same for a long frame: FF + 01 + 70 ends in 70.
    QTest::newRow("short, unknown control") << hex("1000050516") << -1 << -1;
    // Rejected after two bytes, since a length under 3 can't hold control, address and CI. A
    // reader would otherwise wait for bytes that never come.
    QTest::newRow("L below 3, seen early") << hex("6802") << -1 << -1;
    QTest::newRow("L1 != L2, seen early") << hex("680607") << -1 << -1;
    QTest::newRow("bad second start") << hex("68060669" "73FD50F0F060" "0016") << -1 << -1;
    QTest::newRow("long, bad checksum") << hex("68060668" "73FD50F0F060" "0116") << -1 << -1;
    QTest::newRow("long, bad stop") << hex("68060668" "73FD50F0F060" "0000") << -1 << -1;
    QTest::newRow("long, unknown control") << hex("68030368" "FF0170" "7016") << -1 << -1;
}

void TestMbusFrame::parseValidates()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    QFETCH(int, type);

    mbus_frame* f = mbus_frame_new(MBUS_FRAME_TYPE_ANY);
    mbus_frame* tail = mbus_frame_new(MBUS_FRAME_TYPE_ANY);
    // Parsing writes into an existing frame, so a parser that cleared the whole struct would drop
    // this link.
    f->next = tail;
    QCOMPARE(parse(f, bytes), result);
    if (result == MBUS_PARSE_COMPLETE)
        QCOMPARE(mbus_frame_type(f), type);
    QVERIFY(f->next == tail); // a parse never loses the chain
    if (result == MBUS_PARSE_INVALID)
        QVERIFY(strlen(mbus_error_str()) > 0);
    mbus_frame_free(f);
}

void TestMbusFrame::parseNeverAsksPastTheFrame()
{
    // Fed as a reader would: never more than asked for, the frame completes exactly at its end.
    const QByteArray frames[] = {hex("E5"), hex("107BFD7816"), hex("680303680801707916"),
                                 hex("68101068" "53FD51878440F900" "2091831458450136" "0116")};
    for (const QByteArray& wire : frames) {
        // The same frame is parsed again after every step, so an incomplete attempt must not spoil
        // the next one.
        mbus_frame f{};
        int have = 1;
        // Each call gets everything received so far from the first byte, not just the new part.
        // For the 22-byte frame the first answer is 8, giving 9 bytes, and from then on at most 13
        // more may be asked for.
        int r = parse(&f, wire.left(have));
        while (r > 0) {
            // Needed for the loop to end: left() returns the whole array when asked for too much,
            // so an excessive request would go unnoticed and could repeat forever.
            QVERIFY2(have + r <= wire.size(), wire.toHex().constData());
            have += r;
            r = parse(&f, wire.left(have));
        }
        QCOMPARE(r, MBUS_PARSE_COMPLETE);
        QCOMPARE(have, wire.size());
        QCOMPARE(mbus_frame_length(&f), wire.size());
    }
}

// The identification digits are reversed byte by byte and the rest is kept: 14839120 is sent as 20
// 91 83 14. An F is a wildcard for one digit, so 1FFFFFFF goes out as FF FF FF 1F.
void TestMbusFrame::selectionMask_data()
{
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<QByteArray>("wire"); // empty: rejected

    QTest::newRow("identification number") << QByteArray("14839120FFFFFFFF")
                                           << hex("680B0B6873FD52209183" "14FFFFFFFF0616");
    QTest::newRow("lower-case wildcards") << QByteArray("14839120ffffffff")
                                          << hex("680B0B6873FD52209183" "14FFFFFFFF0616");
    QTest::newRow("gateway scan mask") << QByteArray("FFFFFFFF5845FF36")
                                       << hex("680B0B6873FD52FFFFFFFF5845FF36" "9016");
    QTest::newRow("partly wildcard id") << QByteArray("1FFFFFFF5845FF36")
                                        << hex("680B0B6873FD52FFFFFF1F5845FF36" "B016");
    QTest::newRow("15 characters") << QByteArray("FFFFFFFF5845FF3") << QByteArray();
    QTest::newRow("17 characters") << QByteArray("FFFFFFFF5845FF360") << QByteArray();
    QTest::newRow("not hexadecimal") << QByteArray("1483912GFFFFFFFF") << QByteArray();
    QTest::newRow("empty") << QByteArray("") << QByteArray();
}

void TestMbusFrame::selectionMask()
{
    QFETCH(QByteArray, mask);
    QFETCH(QByteArray, wire);

    // Starts zeroed, so type, control, address, CI and data in the packed result can only come
    // from the selection function.
    mbus_frame f{};
    const int r = mbus_frame_select_secondary_pack(&f, mask.constData());
    if (wire.isEmpty()) {
        QCOMPARE(r, -1);
        return;
    }
    QCOMPARE(r, 0);
    // Packing the frame checks all its fields at once, together with length and checksum.
    QCOMPARE(packed(&f).toHex(' ').toUpper(), wire.toHex(' ').toUpper());
}

QTEST_GUILESS_MAIN(TestMbusFrame)
#include "tst_mbusframe.moc"
