// Telegrams opened with a key: a published mode-5 telegram with its key and plaintext, the
// container a gateway forwards when it cannot decrypt, and every check that can fail.
//
// The published telegram is the example of AMBER wireless, "AMB8426-M / AMB8626-M User Manual"
// (AMB8426-M_8626-M_MA_EN_V2_4, Nov. 2013), chapter 10.2: manufacturer AMB (A2 05), id
// 12345678, version 00, device type 03, access number 35, configuration word 10 05 (mode 5,
// one encrypted block), key 00 01 02 ... 0F. Its wireless header carries the same fields as our
// CI 72 reply header, in which the file frames/amb8426-mode5.hex repeats it around the
// manual's 16 bytes of ciphertext; the manual's plaintext is kPublishedPlain.
#include "FrameFiles.h"
#include "mbusdecode/MbusDecryption.h"
#include "mbusdecode/MbusFrameDecoder.h"
#include "mbuslink/mbus.h"

#include <QtTest>

#include <cstring>

Q_DECLARE_METATYPE(MbusDecryptResult)

namespace {

using Bytes = std::vector<unsigned char>;

const QString kPublished = QStringLiteral(TAVELO_TEST_DATA_DIR "/frames/amb8426-mode5.hex");
const char* const kPublishedKey = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";
const Bytes kPublishedPlain{0x2F, 0x2F, 0x00, 0x7C, 0x08, 0x54, 0x53, 0x45,
                            0x54, 0x20, 0x43, 0x4E, 0x45, 0x2F, 0x2F, 0x2F};
const char* const kMeterKey = "0EB7AF18990BDB98AA9D5C5012BF5EDF";
const char* const kOtherKey = "D8423E7932427176A233B7A76887BB62";
// ABC 50010001, version 1, water; access number 7; status and configuration 0.
const Bytes kHeader{0x01, 0x00, 0x01, 0x50, 0x43, 0x04, 0x01, 0x07, 0x07, 0x00, 0x00, 0x00};
const Bytes kRecords{0x04, 0x13, 0xD2, 0x04, 0x00, 0x00, 0x04, 0x6D, 0x00, 0x00, 0x2C, 0x21};
const Bytes kRssi{0x01, 0xFD, 0x71, 0xC4};

MbusAesKey key(const char* hex)
{
    MbusAesKey k;
    k.setHex(hex);
    return k;
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

mbus_frame reply(const Bytes& data)
{
    mbus_frame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.type = MBUS_FRAME_TYPE_LONG;
    frame.control = MBUS_CONTROL_MASK_RSP_UD;
    frame.address = 0xFD;
    frame.control_information = MBUS_CONTROL_INFO_RESP_VARIABLE;
    std::memcpy(frame.data, data.data(), data.size());
    frame.data_size = data.size();
    return frame;
}

// The container record a gateway forwards for ciphertext of n bytes.
Bytes container(const Bytes& cipher)
{
    return cat({0x0D, 0xFD, 0x3B, static_cast<unsigned char>(cipher.size())}, cipher);
}

// What the meter of kHeader sends of these records under kMeterKey.
Bytes meterCipher(const Bytes& records)
{
    return mbusMode5Encrypt(key(kMeterKey), mbusMode5Iv(kHeader.data()), records);
}

Bytes dataOf(const mbus_frame& frame)
{
    return Bytes(frame.data, frame.data + frame.data_size);
}

} // namespace

class TestMbusDecryption : public QObject {
    Q_OBJECT
private slots:
    void publishedTelegram();
    void checks_data();
    void checks();
    void containerIsReplacedInPlace();
    void keyText_data();
    void keyText();
};

void TestMbusDecryption::publishedTelegram()
{
    const mbus_frame frame = readFrame(kPublished);
    QCOMPARE(frame.type, MBUS_FRAME_TYPE_LONG);
    const MbusAesBlock iv = mbusMode5Iv(frame.data);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(iv.data()), 16).toHex(' ').toUpper(),
             QByteArray("A2 05 78 56 34 12 00 03 35 35 35 35 35 35 35 35"));

    mbus_frame opened;
    std::memset(&opened, 0, sizeof opened);
    QCOMPARE(mbusDecryptReply(frame, key(kPublishedKey), opened), MbusDecryptResult::Opened);
    QCOMPARE(dataOf(opened), cat(Bytes(frame.data, frame.data + 12), kPublishedPlain));
    // Its one record: no data, the plain-text unit "ENC TEST" (sent last character first).
    MbusDecodedFrame decoded;
    std::string error;
    QVERIFY(mbusDecodeFrame(opened, decoded, error));
    QCOMPARE(decoded.records.size(), size_t(1));
    QCOMPARE(decoded.records[0].quantity.english, std::string("ENC TEST"));
    QCOMPARE(decoded.header.manufacturer, std::string("AMB"));
}

void TestMbusDecryption::checks_data()
{
    QTest::addColumn<QByteArray>("data"); // the reply's data, header first
    QTest::addColumn<QString>("key");
    QTest::addColumn<MbusDecryptResult>("result");

    auto bytes = [](const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())); };
    const mbus_frame published = readFrame(kPublished);
    const QByteArray publishedData = bytes(dataOf(published));
    QByteArray twoBlocksAnnounced = publishedData;
    twoBlocksAnnounced[10] = char(0x20);

    QTest::newRow("published telegram, its key") << publishedData << kPublishedKey << MbusDecryptResult::Opened;
    QTest::newRow("published telegram, wrong key") << publishedData << kMeterKey << MbusDecryptResult::NoFillerStart;
    QTest::newRow("mode 5, fewer blocks than announced") << twoBlocksAnnounced << kPublishedKey << MbusDecryptResult::Truncated;
    QTest::newRow("container, its key") << bytes(cat(kHeader, container(meterCipher(kRecords)))) << kMeterKey
                                        << MbusDecryptResult::Opened;
    QTest::newRow("container, wrong key") << bytes(cat(kHeader, container(meterCipher(kRecords)))) << kOtherKey
                                          << MbusDecryptResult::NoFillerStart;
    Bytes twentyBytes = meterCipher(kRecords);
    twentyBytes.resize(20);
    QTest::newRow("container of 20 bytes") << bytes(cat(kHeader, container(twentyBytes))) << kMeterKey
                                           << MbusDecryptResult::NotWholeBlocks;
    QTest::newRow("empty container") << bytes(cat(kHeader, container({}))) << kMeterKey << MbusDecryptResult::NotWholeBlocks;
    // 2F 2F, then a record of variable length whose length byte F8 the standard reserves.
    QTest::newRow("right key, records do not parse") << bytes(cat(kHeader, container(meterCipher({0x0D, 0x13, 0xF8}))))
                                                     << kMeterKey << MbusDecryptResult::RecordsUnparsable;
    // Cut after its first block, the second record runs past the end.
    Bytes firstBlock = meterCipher(cat(kRecords, kRecords));
    firstBlock.resize(16);
    QTest::newRow("container cut after a block") << bytes(cat(kHeader, container(firstBlock))) << kMeterKey
                                                 << MbusDecryptResult::RecordsUnparsable;
    QTest::newRow("plain reply") << bytes(cat(kHeader, kRecords)) << kMeterKey << MbusDecryptResult::NotEncrypted;
    QTest::newRow("header only") << bytes(kHeader) << kMeterKey << MbusDecryptResult::NotEncrypted;
    QTest::newRow("short header") << bytes(Bytes(kHeader.begin(), kHeader.begin() + 11)) << kMeterKey
                                  << MbusDecryptResult::NotAReply;
    QTest::newRow("records that do not parse") << bytes(cat(kHeader, {0x0D, 0x13, 0xF8})) << kMeterKey
                                               << MbusDecryptResult::NotAReply;
}

void TestMbusDecryption::checks()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, key);
    QFETCH(MbusDecryptResult, result);
    const mbus_frame frame = reply(Bytes(data.begin(), data.end()));
    mbus_frame opened;
    std::memset(&opened, 0, sizeof opened);
    QCOMPARE(mbusDecryptReply(frame, ::key(qPrintable(key)), opened), result);
    // Only an opened reply is handed out.
    QCOMPARE(opened.data_size != 0, result == MbusDecryptResult::Opened);
    const QString text = QString::fromLatin1(mbusDecryptResultText(result));
    QVERIFY(!text.isEmpty() && !text.contains(key.left(8), Qt::CaseInsensitive));
}

void TestMbusDecryption::containerIsReplacedInPlace()
{
    // The gateway's own signal-strength record follows the container and stays behind it.
    const Bytes cipher = meterCipher(kRecords);
    mbus_frame frame = reply(cat(cat(kHeader, container(cipher)), kRssi));
    mbus_frame opened;
    std::memset(&opened, 0, sizeof opened);
    QCOMPARE(mbusDecryptReply(frame, key(kMeterKey), opened), MbusDecryptResult::Opened);
    Bytes plain{0x2F, 0x2F};
    plain = cat(plain, kRecords);
    plain.resize(16, 0x2F);
    QCOMPARE(dataOf(opened), cat(cat(kHeader, plain), kRssi));
    // A frame that packs and parses as any reply.
    unsigned char packed[MBUS_FRAME_MAX_LENGTH];
    const int length = mbus_frame_pack(&opened, packed, sizeof packed);
    mbus_frame again;
    std::memset(&again, 0, sizeof again);
    QVERIFY(length > 0);
    QCOMPARE(mbus_parse(&again, packed, size_t(length)), MBUS_PARSE_COMPLETE);
    MbusDecodedFrame decoded;
    std::string error;
    QVERIFY(mbusDecodeFrame(again, decoded, error));
    QCOMPARE(decoded.records.size(), size_t(3));
    QCOMPARE(decoded.header.accessNumber, 7u);
    // The access number is part of the IV: the same telegram of another access number is
    // ciphertext of its own.
    Bytes otherHeader = kHeader;
    otherHeader[8] = 8;
    QVERIFY(mbusMode5Encrypt(key(kMeterKey), mbusMode5Iv(otherHeader.data()), kRecords) != cipher);
}

void TestMbusDecryption::keyText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("32 digits") << kMeterKey << true;
    QTest::newRow("lower case in groups") << "0eb7 af18 990b db98 aa9d 5c50 12bf 5edf" << true;
    QTest::newRow("31 digits") << QString(kMeterKey).left(31) << false;
    QTest::newRow("33 digits") << QString(kMeterKey) + "0" << false;
    QTest::newRow("not hexadecimal") << QString(kMeterKey).left(31) + "G" << false;
    QTest::newRow("empty") << "" << false;
}

void TestMbusDecryption::keyText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    MbusAesKey k;
    k.bytes[0] = 0xAA;
    QCOMPARE(k.setHex(text.toStdString()), valid);
    if (valid)
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(k.bytes), 16).toHex().toUpper(), QByteArray(kMeterKey));
    else
        QCOMPARE(k.bytes[0], static_cast<unsigned char>(0xAA)); // a refused text changes nothing
}

QTEST_GUILESS_MAIN(TestMbusDecryption)
#include "tst_mbusdecryption.moc"
