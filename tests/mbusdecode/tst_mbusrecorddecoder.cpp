// Records decoded into quantities, values and units: the whole telegram corpus, records worked
// out by hand from their bytes, and records that cannot be decoded.
#include "FrameFiles.h"
#include "mbusdecode/MbusFrameDecoder.h"
#include "mbusdecode/MbusRecordDecoder.h"
#include "mbusdecode/MbusTerms.h"
#include "mbuslink/mbus.h"

#include <QtTest>

#include <cstring>
#include <set>

namespace {

// The build passes both directories in as string literals, so the slash and folder join at compile
// time. Each constant ends in a slash because framePath appends to it directly.
const QString kCorpus = QStringLiteral(TAVELO_CORPUS_DIR "/frames/");
const QString kHere = QStringLiteral(TAVELO_TEST_DATA_DIR "/");

// "corpus:NAME" or "frames:NAME" / "bad:NAME", without the .hex
QString framePath(const QString& name)
{
    // Everything before the first colon picks the folder and the rest is the file name. So
    // "bad:date-in-bcd" becomes kHere + "bad/date-in-bcd.hex", while "corpus:ok-EDC" goes to the
    // shared corpus directory instead.
    const int colon = name.indexOf(':');
    const QString folder = name.left(colon);
    const QString file = name.mid(colon + 1) + ".hex";
    return folder == "corpus" ? kCorpus + file : kHere + folder + "/" + file;
}

// Reads and decodes one named frame. A failure is logged as a warning, not raised, and whatever
// was decoded so far is returned. Callers that index into the records must therefore check the
// size first.
MbusDecodedFrame decodeFile(const QString& name)
{
    const mbus_frame frame = readFrame(framePath(name));
    MbusDecodedFrame decoded;
    std::string error;
    // A frame of type 0 is not passed to the decoder at all, so in that case the warning has an
    // empty error text.
    if (frame.type == 0 || !mbusDecodeFrame(frame, decoded, error))
        qWarning("%s: %s", qPrintable(name), error.c_str());
    return decoded;
}

// The records of a span as the link library parses them (DIF, VIF, ... data).
MbusDecodedRecord decodeRecordBytes(const QByteArray& bytes)
{
    // The parser hands back a list that this function has to free. It is freed on both paths, and
    // on the good path after decoding, because mbusDecodeRecord reads the parsed record.
    mbus_data_record* records = nullptr;
    size_t count = 0;
    if (mbus_data_records_parse(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()),
                                &records, &count, nullptr)
            != 0
        || count != 1) {
        // Bytes that fail to parse, or that split into more or fewer than one record, give a
        // default record. The caller's comparisons then have to catch it.
        mbus_data_record_free(records);
        return MbusDecodedRecord();
    }
    MbusDecodedRecord decoded = mbusDecodeRecord(*records);
    mbus_data_record_free(records);
    return decoded;
}

// Gives the value, or the English reason why there is none. One expected column can therefore hold
// "0.332" in one row and "no data available" in another.
QString valueText(const MbusDecodedRecord& r)
{
    return QString::fromStdString(r.value.kind == MbusValueKind::None ? r.value.unavailable.english
                                                                      : r.value.toString());
}

// Records whose VIF the standard leaves undefined: shown as unknown, value still decoded.
const std::set<std::pair<QString, int>> kUndefinedVifs = {
    {"ok-sen_pollutherm", 2},   // VIF 7B without its extension bit
    {"ok-siemens_rvd235", 3},   // FD 7C, reserved
    {"ok-siemens_rvd235", 4},
    {"ok-siemens_rvd235", 5},
};

} // namespace

// Qt Test runs each slot once per row of the _data slot with the same name, and QFETCH and QTEST
// look the columns up by name. Slots without a _data partner run once.
class TestMbusRecordDecoder : public QObject {
    Q_OBJECT
private slots:
    void corpus_data();
    void corpus();
    void handWorked_data();
    void handWorked();
    void extensions_data();
    void extensions();
    void badRecords_data();
    void badRecords();
    void inconsistentRecords();
    void plainTextWithZeroByte();
    void displayText_data();
    void displayText();
    void terms();
};

void TestMbusRecordDecoder::corpus_data()
{
    QTest::addColumn<QString>("name");
    const QStringList names = QDir(kCorpus).entryList({"ok-*.hex"}, QDir::Files, QDir::Name);
    // Without this lower bound, a wrong corpus path would produce no rows and the corpus test
    // would have nothing to compare.
    QVERIFY(names.size() >= 50);
    // completeBaseName cuts only the last suffix. Names with a dot inside, such as
    // ok-itron_cyble_m-bus_v1.4_water, stay whole, and corpus() can append ".hex" again.
    for (const QString& file : names)
        QTest::newRow(qPrintable(file)) << QFileInfo(file).completeBaseName();
}

// Compares the decoder with the link library on the same frame: first the number of records, then
// the raw bytes of each record against the frame's data.
void TestMbusRecordDecoder::corpus()
{
    QFETCH(QString, name);
    const mbus_frame frame = readFrame(kCorpus + name + ".hex");
    QVERIFY(frame.type != 0);
    mbus_frame_data parsed;
    QCOMPARE(mbus_frame_data_parse(&frame, &parsed), 0);
    // Only the count is needed from this separate parse, so the record list is freed straight
    // away. mbusDecodeFrame below works from the frame itself.
    const size_t linkRecords = parsed.data_var.nrecords;
    mbus_data_record_free(parsed.data_var.record);

    MbusDecodedFrame decoded;
    std::string error;
    QVERIFY2(mbusDecodeFrame(frame, decoded, error), error.c_str());
    QCOMPARE(decoded.records.size(), linkRecords);

    // Every record decodes; its raw bytes are the frame's, in order, with only fillers between.
    size_t pos = MBUS_DATA_VARIABLE_HEADER_LENGTH;
    for (size_t i = 0; i < decoded.records.size(); ++i) {
        const MbusDecodedRecord& r = decoded.records[i];
        const QByteArray where = name.toLatin1() + " record " + QByteArray::number(int(i));
        QVERIFY2(r.ok(), where + ": " + r.error.c_str());
        // This checks both directions: a listed record must be reported as unknown, and a record
        // not in the list must be known. If a listed VIF gains a meaning in the decoder, its entry
        // has to leave the list.
        QCOMPARE(r.known(), kUndefinedVifs.count({name, int(i)}) == 0);
        // Idle fillers belong to no record, so they are stepped over before the comparison. Any
        // other byte between two records makes the memcmp below fail.
        while (pos < frame.data_size && frame.data[pos] == MBUS_DIB_DIF_IDLE_FILLER)
            ++pos;
        // The length is checked before the memcmp so that a record claiming too many raw bytes
        // fails the test and does not make it read past the frame's data.
        QVERIFY2(pos + r.raw.size() <= frame.data_size, where);
        QVERIFY2(std::memcmp(frame.data + pos, r.raw.data(), r.raw.size()) == 0, where);
        pos += r.raw.size();
    }
    // Fillers may also follow the last record. After them the position must equal the data size,
    // which shows that no trailing bytes were dropped without notice.
    while (pos < frame.data_size && frame.data[pos] == MBUS_DIB_DIF_IDLE_FILLER)
        ++pos;
    if (decoded.type == MbusDecodedFrame::Type::Variable)
        QCOMPARE(pos, frame.data_size);
}

// Values keep the resolution of their VIF: 5000 at 10^-2 m³ must read 50.00, not 50. A positive
// power appends zeros, so 37351 at 10^3 Wh reads 37351000. Reals show their shortest digits
// instead, 92 for 92.0. The index counts records from 0.
void TestMbusRecordDecoder::handWorked_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("storage");
    QTest::addColumn<int>("tariff");
    QTest::addColumn<int>("subunit");
    QTest::addColumn<QString>("function");

    const QString inst = "instantaneous";
    // 04 13 4C 01 00 00: 32-bit 0x14C = 332 at 10^-3 m³
    QTest::newRow("volume 10^-3 m³") << "corpus:ok-EFE_Engelmann-WaterStar" << 2 << "Volume" << "0.332" << "m³" << 0 << 0 << 0 << inst;
    // 44 13 4B 01 00 00: DIF bit 6 is storage 1; 0x14B = 331
    QTest::newRow("volume, storage 1") << "corpus:ok-EFE_Engelmann-WaterStar" << 3 << "Volume" << "0.331" << "m³" << 1 << 0 << 0 << inst;
    // 14 3B 16 08 00 00: function field 1 = maximum; 0x816 = 2070 at 10^-3 m³/h
    QTest::newRow("volume flow maximum") << "corpus:ok-EFE_Engelmann-WaterStar" << 8 << "Volume flow" << "2.070" << "m³/h" << 0 << 0 << 0 << "maximum";
    // 42 6C BF 1C: type G, day 31, month 12, year 1<<3 | 5 = 13
    QTest::newRow("date G") << "corpus:ok-EFE_Engelmann-WaterStar" << 5 << "Date" << "2013-12-31" << "" << 1 << 0 << 0 << inst;
    // 04 06 E7 91 00 00: 0x91E7 = 37351 kWh
    QTest::newRow("energy kWh VIF") << "corpus:ok-kamstrup_multical_601" << 1 << "Energy" << "37351000" << "Wh" << 0 << 0 << 0 << inst;
    // 04 59 B9 27 00 00: 0x27B9 = 10169 at 10^-2 °C
    QTest::newRow("flow temperature") << "corpus:ok-kamstrup_multical_601" << 4 << "Flow temperature" << "101.69" << "°C" << 0 << 0 << 0 << inst;
    // 04 6D 1A 2F 65 11: type F, minute 26, hour 15, hundred-year 1, day 5, month 1, year 11
    QTest::newRow("date and time F") << "corpus:ok-kamstrup_multical_601" << 16 << "Date and time" << "2011-01-05T15:26" << "" << 0 << 0 << 0 << inst;
    // 0B 61 18 00 F0: 6-digit BCD F00018, F = minus: -18 at 10^-2 K
    QTest::newRow("negative BCD") << "corpus:ok-SLB_CF-Compact-Integral-MK-MaXX" << 6 << "Temperature difference" << "-0.18" << "K" << 0 << 0 << 0 << inst;
    // 85 40 5B 00 00 B8 42: real 0x42B80000 = 92.0 °C; DIFE 40 is subunit 1
    QTest::newRow("real, subunit 1") << "corpus:ok-EDC" << 6 << "Flow temperature" << "92" << "°C" << 0 << 0 << 1 << inst;
    // 05 3E B4 E3 D7 42: real 0x42D7E3B4 = 107.94473 m³/h (VIF 10^0)
    QTest::newRow("real volume flow") << "corpus:ok-amt_calec_mb" << 2 << "Volume flow" << "107.94473" << "m³/h" << 0 << 0 << 0 << inst;
    // 0C 6E 87 19 00 00: BCD 1987 heat cost allocator units
    QTest::newRow("HCA units") << "corpus:ok-rel_padpuls3" << 0 << "Units for HCA" << "1987" << "" << 0 << 0 << 0 << inst;
    // 4C 6E 02 13 00 00: BCD 1302, storage 1
    QTest::newRow("HCA units, storage 1") << "corpus:ok-rel_padpuls3" << 3 << "Units for HCA" << "1302" << "" << 1 << 0 << 0 << inst;
    // 92 10 14 88 13: maximum, DIFE 10 = tariff 1; 0x1388 = 5000 at 10^-2 m³
    QTest::newRow("volume, tariff 1") << "corpus:ok-tecson" << 2 << "Volume" << "50.00" << "m³" << 0 << 1 << 0 << "maximum";
    // C2 03 6C BC 12: storage 1 | 3 << 1 = 7; day 28, month 2, year 1<<3 | 5 = 13
    QTest::newRow("date, storage 7") << "corpus:ok-ram_modularis" << 16 << "Date" << "2013-02-28" << "" << 7 << 0 << 0 << inst;
    // 02 FD 48 44 09: FD 48 = volts 10^-1; 0x944 = 2372
    QTest::newRow("voltage") << "corpus:ok-nzr_dhz_5_63" << 2 << "Voltage" << "237.2" << "V" << 0 << 0 << 0 << inst;
    // 02 FC 03 "HR%" 74 22 15: plain text "%RH", VIFE 74 = times 10^-2; 0x1522 = 5410
    QTest::newRow("plain text with correction") << "corpus:ok-ELV-Elvaco-CMa10" << 1 << "%RH" << "54.10" << "" << 0 << 0 << 0 << inst;
    // 46 6D 00 00 08 16 27 00: type I, 08:00:00, day 22, month 7, year 2<<3 | 0 = 16
    QTest::newRow("date and time I") << "corpus:ok-LGB_G350" << 1 << "Date and time" << "2016-07-22T08:00:00" << "" << 1 << 0 << 0 << inst;
    // 0D 78 11 ...: LVAR 0x11 = 17 characters, sent last first
    QTest::newRow("fabrication number text") << "corpus:ok-LGB_G350" << 2 << "Fabrication number" << "G0017591208205814" << "" << 0 << 0 << 0 << inst;
    // Both the quantity name and the value are text carried in the telegram itself, so neither
    // comes from the decoder's tables.
    QTest::newRow("plain text quantity and text") << "corpus:ok-itron_cyble_m-bus_v1.4_water" << 1 << "cust. ID" << "TEST CYBLE" << "" << 0 << 0 << 0 << inst;
    // 0C 0E 45 23 01 00: BCD 12345 at 10^6 J
    QTest::newRow("energy J") << "frames:heat-meter-joule" << 0 << "Energy" << "12345000000" << "J" << 0 << 0 << 0 << inst;
    // 04 FB 00 39 30 00 00: FB 00 = 10^-1 MWh; 0x3039 = 12345
    QTest::newRow("energy MWh table") << "frames:heat-meter-joule" << 1 << "Energy" << "1234500000" << "Wh" << 0 << 0 << 0 << inst;
    // 0A 5A 34 F2: BCD F234 = -234 at 10^-1 °C
    QTest::newRow("negative temperature BCD") << "frames:heat-meter-joule" << 2 << "Flow temperature" << "-23.4" << "°C" << 0 << 0 << 0 << inst;
    // 04 6D 1E 2C 41 3C: minute 30, hour 12, hundred-year 1, day 1, month 12, year 3<<3 | 2 = 26
    QTest::newRow("date and time 2026") << "frames:heat-meter-joule" << 3 << "Date and time" << "2026-12-01T12:30" << "" << 0 << 0 << 0 << inst;
    // A date without a time has no "T" part. The row also expects storage 1, which the date must
    // not disturb.
    QTest::newRow("date 2026") << "frames:heat-meter-joule" << 4 << "Date" << "2026-12-01" << "" << 1 << 0 << 0 << inst;
    // 0D 13 D2 34 12: LVAR D2 = negative BCD of 2 bytes: -1234 at 10^-3 m³
    QTest::newRow("LVAR negative BCD") << "frames:heat-meter-joule" << 5 << "Volume" << "-1.234" << "m³" << 0 << 0 << 0 << inst;
    // 02 FD 0A 2D 2C: manufacturer 0x2C2D
    QTest::newRow("manufacturer") << "frames:heat-meter-joule" << 6 << "Manufacturer" << "KAM" << "" << 0 << 0 << 0 << inst;
    // 04 93 15 ...: VIFE 15 = the meter has no data
    QTest::newRow("no data available") << "frames:heat-meter-joule" << 7 << "Volume" << "no data available" << "m³" << 0 << 0 << 0 << inst;
    // C4 DF 21 2B E8 03 00 00: storage 1 | 15<<1 | 1<<5 = 63, tariff 1 | 2<<2 = 9, subunit 1
    QTest::newRow("two DIFEs") << "frames:heat-meter-joule" << 9 << "Power" << "1000" << "W" << 63 << 9 << 1 << inst;
    // 03 6D 2D 1E 0F: type J, 15:30:45
    QTest::newRow("time J") << "frames:water-meter-texts" << 2 << "Date and time" << "15:30:45" << "" << 0 << 0 << 0 << inst;
    // 05 3E 00 00 C0 3F: real 1.5 m³/h
    QTest::newRow("real 1.5") << "frames:water-meter-texts" << 4 << "Volume flow" << "1.5" << "m³/h" << 0 << 0 << 0 << inst;
    // A real that is not a number is an unavailable value, not a decoding error: the record is
    // still ok and keeps its quantity and unit.
    QTest::newRow("real NaN") << "frames:water-meter-texts" << 5 << "Flow temperature" << "not a number" << "°C" << 0 << 0 << 0 << inst;
    // 0D 78 C4 56 34 12 00: LVAR C4 = positive BCD of 4 bytes
    QTest::newRow("LVAR BCD identifier") << "frames:water-meter-texts" << 1 << "Fabrication number" << "00123456" << "" << 0 << 0 << 0 << inst;
    // The summer time flag leaves the text unchanged: the hour is neither shifted nor marked.
    QTest::newRow("summer time flag") << "frames:water-meter-texts" << 7 << "Date and time" << "2026-12-01T12:30" << "" << 0 << 0 << 0 << inst;
    // A time flagged invalid by the meter gives the reason in place of a date, though the record
    // itself still counts as decoded.
    QTest::newRow("time marked invalid") << "frames:water-meter-texts" << 8 << "Date and time" << "invalid" << "" << 0 << 0 << 0 << inst;
}

void TestMbusRecordDecoder::handWorked()
{
    QFETCH(QString, frame);
    QFETCH(int, index);
    const MbusDecodedFrame decoded = decodeFile(frame);
    // decodeFile returns a frame without records when decoding fails early, so this check must
    // come before the index is used.
    QVERIFY(index < int(decoded.records.size()));
    const MbusDecodedRecord& r = decoded.records[size_t(index)];
    QVERIFY2(r.ok(), r.error.c_str());
    QTEST(QString::fromStdString(r.quantityText()), "quantity");
    QTEST(valueText(r), "value");
    QTEST(QString::fromStdString(r.unit), "unit");
    QTEST(int(r.storage), "storage");
    QTEST(int(r.tariff), "tariff");
    QTEST(int(r.subunit), "subunit");
    // The function is compared through its English term, so this also covers the mapping from the
    // function field to the term list.
    QTEST(QString::fromStdString(mbusFunctionTerm(r.function).english), "function");
}

void TestMbusRecordDecoder::extensions_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("unit");

    // fromHex skips characters that are not hex digits, so the blanks only separate header,
    // extensions and data for the reader.
    const auto hex = [](const char* text) { return QByteArray::fromHex(text); };
    // Volume 10^-3 m³ (VIF 93) with one combinable VIFE, 32-bit value 1500.
    QTest::newRow("times 10^3") << hex("0493 7D DC050000") << "Volume" << "1500" << "m³";
    // The factor multiplies with the VIF's own scale: 1500 at 10^-3 times 10^-6 is 1500 at 10^-9,
    // or 0.000001500. The trailing zeros stay because they show the resolution.
    QTest::newRow("times 10^-6") << hex("0493 70 DC050000") << "Volume" << "0.000001500" << "m³";
    // The constant is added before the VIF's scale applies: 1500 + 1 = 1501 at 10^-3 m³ gives
    // 1.501. Adding it afterwards would give 2.500.
    QTest::newRow("additive 10^0 of the unit") << hex("0493 7B DC050000") << "Volume" << "1.501" << "m³";
    // A "per" extension changes the unit text and leaves the number alone.
    QTest::newRow("per hour") << hex("0493 22 DC050000") << "Volume" << "1.500" << "m³/h";
    QTest::newRow("per kWh") << hex("0493 30 DC050000") << "Volume" << "1.500" << "m³/kWh";
    // Limit extensions qualify the quantity in brackets. This one is still a volume, so scale and
    // unit stay as they were.
    QTest::newRow("upper limit") << hex("0493 48 DC050000") << "Volume (upper limit value)" << "1.500" << "m³";
    // Here the data is a count of events, not a volume. The VIF's scale and unit must both be
    // dropped: 3 stays 3 and does not become 0.003 m³.
    QTest::newRow("exceeds of lower limit") << hex("0493 41 03000000") << "Volume (number of exceeds of lower limit)" << "3" << "";
    // The data is now a date, so the unit goes. Its length picks the coding: these two bytes are
    // read as type G, while the four bytes of the start date row below are read as type F.
    QTest::newRow("date of begin of first upper exceed")
        << hex("0293 4F 413C") << "Volume (date/time of begin of first upper limit exceed)" << "2026-12-01" << "";
    // A duration replaces the m³ of the VIF with its own time unit, and the 10^-3 is not applied
    // to it.
    QTest::newRow("duration of last lower exceed, hours")
        << hex("0293 52 0500") << "Volume (duration of last lower limit exceed)" << "5" << "h";
    QTest::newRow("start date") << hex("0493 39 1E2C413C") << "Volume (start date/time of)" << "2026-12-01T12:30" << "";
    // An error code in the extension overrides the data: the bytes would give 1.500, but the
    // reason is reported instead. Quantity and unit remain.
    QTest::newRow("record error code") << hex("0493 16 DC050000") << "Volume" << "data overflow" << "m³";
    // After FF the extension bytes have no common meaning, so they are listed in hex and not
    // interpreted. The 32-bit value behind them is still decoded with the plain VIF.
    QTest::newRow("manufacturer VIFE ends the chain")
        << hex("0493 FF 81 05 DC050000") << "Volume (manufacturer specific, 81 05)" << "1.500" << "m³";
    // An unknown extension is named in the quantity but does not fail the record, so a reader can
    // see that the value may lack a qualification.
    QTest::newRow("reserved VIFE")
        << hex("0493 BD 22 DC050000") << "Volume (unknown extension, BD 22)" << "1.500" << "m³";
    // The bytes hold 0x3039 = 12345, which must not reach the value text.
    QTest::newRow("password hidden") << hex("04FD16 39300000") << "Password" << "hidden" << "";
    // 0x0225 = 549 at 10^-1 gives 54.9. The code after FB is looked up in its own table, separate
    // from the plain VIFs and from the FD table.
    QTest::newRow("FB relative humidity") << hex("02FB1A 2502") << "Relative humidity" << "54.9" << "%";
    QTest::newRow("FD battery days") << hex("02FD74 6D01") << "Remaining battery life time" << "365" << "d";
    QTest::newRow("FD operating time battery, months") << hex("01FD6E 18") << "Operating time battery" << "24" << "months";
    // Read as a signed 16-bit integer, FFFF would be -1. A counter has to be read as unsigned,
    // giving 65535.
    QTest::newRow("unsigned counter") << hex("02FD61 FFFF") << "Cumulation counter" << "65535" << "";
    // F6 is two's complement: 0xF6 - 0x100 = -10. Temperatures keep the signed reading, unlike the
    // counter above.
    QTest::newRow("8-bit signed") << hex("0167 F6") << "External temperature" << "-10" << "°C";
    // The largest signed 64-bit value, 2^63 - 1. A detour through double would round its last
    // digits.
    QTest::newRow("64-bit") << hex("0703 FFFFFFFFFFFFFF7F") << "Energy" << "9223372036854775807" << "Wh";
    // With a manufacturer's own VIF the data cannot be read as a number, so the bytes are shown in
    // the order they were sent, without a unit.
    QTest::newRow("manufacturer specific VIF") << hex("02FF 12 ABCD") << "Manufacturer specific (12)" << "AB CD" << "";
    // LVAR E3 announces a binary number of 3 bytes. 01 00 00 is 1, and the VIF scales it to 0.001.
    QTest::newRow("binary LVAR") << hex("0D13 E3 010000") << "Volume" << "0.001" << "m³";
    // These 16 bytes do not fit a 64-bit integer. They are shown as hex bytes in sending order,
    // while quantity and unit are kept.
    QTest::newRow("long binary LVAR") << hex("0D13 F0 000102030405060708090A0B0C0D0E0F") << "Volume"
                                      << "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F" << "m³";
    // The top F could be a minus sign, but the F digits after it are not decimal. That makes the
    // value unavailable without making the record an error.
    QTest::newRow("invalid BCD") << hex("0C13 FFFFFFFF") << "Volume" << "invalid BCD digits" << "m³";
    // DIF 08 carries no data bytes, so the record ends after its VIF and the value is explained by
    // text.
    QTest::newRow("readout selection") << hex("0813") << "Volume" << "selection for readout" << "m³";
    // An undefined VIF leaves the number readable: 5 is shown without scale or unit, and the
    // quantity names the VIF byte.
    QTest::newRow("undefined VIF") << hex("016F 05") << "unknown (VIF 6F)" << "5" << "";
}

void TestMbusRecordDecoder::extensions()
{
    QFETCH(QByteArray, record);
    const MbusDecodedRecord r = decodeRecordBytes(record);
    QVERIFY2(r.ok(), r.error.c_str());
    QTEST(QString::fromStdString(r.quantityText()), "quantity");
    QTEST(valueText(r), "value");
    QTEST(QString::fromStdString(r.unit), "unit");
    // The raw bytes must equal the input exactly, including extension bytes and the LVAR, which
    // are not part of the data field.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(r.raw.data()), int(r.raw.size())), record);
}

void TestMbusRecordDecoder::badRecords_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("error");

    // Each row names the one record of the frame that must fail, with its exact error text. The
    // remaining records of that frame must decode.
    QTest::newRow("reserved special DIF") << "bad:reserved-special-dif" << 1 << "DIF 0x3F is a reserved special function";
    // The VIF asks for a date, but the DIF codes the data as BCD. Guessing a date from such digits
    // would give a plausible wrong value, so the record is refused.
    QTest::newRow("date in BCD") << "bad:date-in-bcd" << 0 << "a date or time cannot be coded in DIF data field 0xC";
    QTest::newRow("date in one byte") << "bad:date-in-one-byte" << 1 << "a date or time cannot be coded in DIF data field 0x1";
    QTest::newRow("date in a real") << "bad:date-in-real" << 0 << "a date or time cannot be coded in DIF data field 0x5";
    QTest::newRow("manufacturer in a real") << "bad:manufacturer-as-real" << 0 << "a manufacturer cannot be coded in DIF data field 0x5";
}

// Errors belong to single records: one that cannot be decoded must not cost the frame its other
// records.
void TestMbusRecordDecoder::badRecords()
{
    QFETCH(QString, frame);
    QFETCH(int, index);
    const MbusDecodedFrame decoded = decodeFile(frame);
    QVERIFY(index < int(decoded.records.size()));
    for (size_t i = 0; i < decoded.records.size(); ++i) {
        const MbusDecodedRecord& r = decoded.records[i];
        if (int(i) != index) {
            QVERIFY(r.ok());   // the neighbours decode as usual
            continue;
        }
        QTEST(QString::fromStdString(r.error), "error");
        // A failed record carries no value but keeps its raw bytes, so they can still be
        // inspected. Its display text is one fixed sentence, and the details stay in the error.
        QCOMPARE(r.value.kind, MbusValueKind::None);
        QVERIFY(!r.raw.empty());
        QCOMPARE(QString::fromStdString(r.displayText()), QString("record could not be decoded"));
    }
}

// Records the link library never produces, as a caller could build them: an error, no crash.
void TestMbusRecordDecoder::inconsistentRecords()
{
    // One zeroed record is reused and altered step by step, so each case starts from the fields
    // set in the one before. Zeroing also sets the extension counts to 0.
    mbus_data_record r;
    std::memset(&r, 0, sizeof r);
    r.drh.dib.dif = 0x04;
    r.drh.vib.vif = 0x13;
    r.data_len = 2;   // a 32-bit DIF with 2 bytes
    QCOMPARE(QString::fromStdString(mbusDecodeRecord(r).error),
             QString("2 data bytes do not match the DIF's data field"));

    // The length is put right first, so that the missing VIFE is the one thing left to complain
    // about: nvife is still 0.
    r.data_len = 4;
    r.drh.vib.vif = 0xFD;   // extension table without its VIFE
    QCOMPARE(QString::fromStdString(mbusDecodeRecord(r).error),
             QString("VIF 0xFD announces an extension table but no VIFE follows"));

    // The plain volume VIF is restored, so that the failure comes from the variable length coding
    // alone.
    r.drh.vib.vif = 0x13;
    r.drh.dib.dif = 0x0D;
    r.lvar = 0xF9;   // reserved LVAR
    QVERIFY(!mbusDecodeRecord(r).ok());

    // Counts beyond the arrays are clamped, never read past.
    r.drh.dib.dif = 0x84;
    // The counts are far larger than the arrays in the record. The decoder must limit them before
    // copying, or it would read foreign memory.
    r.drh.dib.ndife = 1000;
    r.drh.vib.nvife = 1000;
    r.data_len = 100000;
    const MbusDecodedRecord clamped = mbusDecodeRecord(r);
    QVERIFY(!clamped.ok());
    // The limited raw size is one DIF, the full DIFE array, one VIF, the full VIFE array and the
    // full data array.
    QCOMPARE(clamped.raw.size(), size_t(1 + MBUS_DATA_RECORD_DIFE_MAX + 1 + MBUS_DATA_RECORD_VIFE_MAX + MBUS_DATA_RECORD_DATA_MAX));
}

// The parsed text ends at the zero byte; the raw bytes are still the record's own.
void TestMbusRecordDecoder::plainTextWithZeroByte()
{
    // The frame is filled in by hand, without start bytes or checksum, because the decoder is
    // called with the parsed structure directly. Zeroing leaves the fixed header blank.
    mbus_frame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.type = MBUS_FRAME_TYPE_LONG;
    frame.control = MBUS_CONTROL_MASK_RSP_UD;
    frame.control_information = MBUS_CONTROL_INFO_RESP_VARIABLE;
    // The first record is 01 7C, text length 3, text 42 00 41 sent last character first, data 05.
    // Then come a filler 2F and the record 02 13 E8 03. Read in order, the text is "A", a zero
    // byte, "B".
    const QByteArray records = QByteArray::fromHex("017C03420041052F0213E803");
    frame.data_size = MBUS_DATA_VARIABLE_HEADER_LENGTH + size_t(records.size());
    std::memcpy(frame.data + MBUS_DATA_VARIABLE_HEADER_LENGTH, records.constData(), size_t(records.size()));

    MbusDecodedFrame decoded;
    std::string error;
    QVERIFY(mbusDecodeFrame(frame, decoded, error));
    QCOMPARE(decoded.records.size(), size_t(2));
    const auto raw = [](const MbusDecodedRecord& r) { return QByteArray(reinterpret_cast<const char*>(r.raw.data()), int(r.raw.size())); };
    // All seven bytes must be there. A length derived from the parsed text "A" would be two short
    // and would shift the start of the next record.
    QCOMPARE(raw(decoded.records[0]), QByteArray::fromHex("017C0342004105"));
    QCOMPARE(QString::fromStdString(decoded.records[0].quantity.english), QString("A"));
    QCOMPARE(raw(decoded.records[1]), QByteArray::fromHex("0213E803"));   // after the filler
    QCOMPARE(QString::fromStdString(decoded.records[1].displayText()), QString("1.000 m³"));
}

void TestMbusRecordDecoder::displayText_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("text");

    const auto hex = [](const char* text) { return QByteArray::fromHex(text); };
    // Display text picks a larger unit by moving the decimal point: 0xBC614E = 12345678 Wh becomes
    // 12345.678 kWh with no digit lost.
    QTest::newRow("Wh as kWh") << hex("0403 4E61BC00") << "12345.678 kWh";
    // This VIF already counts in kWh, so the value of 12345000 Wh must come back as 12345 kWh,
    // without invented decimals.
    QTest::newRow("kWh VIF") << hex("0406 39300000") << "12345 kWh";
    // 12345 at 10^6 J is 12345000000 J, shown as 12.345 GJ. Joules move to GJ, where watt-hours
    // move to kWh.
    QTest::newRow("J as GJ") << hex("040E 39300000") << "12.345 GJ";
    QTest::newRow("W as kW") << hex("042B E8030000") << "1.000 kW";
    QTest::newRow("volume") << hex("0413 87930300") << "234.375 m³";
    // Without a unit the text must end after the number, with no trailing blank.
    QTest::newRow("no unit") << hex("026E 0A00") << "10";
    QTest::newRow("date") << hex("026C 413C") << "2026-12-01";
    // The quantity is a volume, but a reason is not followed by m³.
    QTest::newRow("unavailable") << hex("0493 15 00000000") << "no data available";
}

void TestMbusRecordDecoder::displayText()
{
    QFETCH(QByteArray, record);
    QTEST(QString::fromStdString(decodeRecordBytes(record).displayText()), "text");
}

// Checks the term list as a lookup table: well-formed keys, no empty English text and no key used
// twice.
void TestMbusRecordDecoder::terms()
{
    const std::vector<MbusTerm> all = mbusDecodeTerms();
    QVERIFY(all.size() > 100);
    std::set<std::string> keys;
    const QRegularExpression keyForm("^[a-z][A-Za-z0-9]*$");
    for (const MbusTerm& t : all) {
        QVERIFY2(keyForm.match(QString::fromStdString(t.key)).hasMatch(), t.key.c_str());
        QVERIFY2(!t.english.empty(), t.key.c_str());
        // insert reports false in its second member when the key is already present, so a
        // duplicate fails here and its key is printed.
        QVERIFY2(keys.insert(t.key).second, t.key.c_str());
    }
    // A decoded record only ever names listed keys.
    const MbusDecodedFrame frame = decodeFile("frames:heat-meter-joule");
    // Keys used by decoded records must appear in the list, otherwise a caller translating by key
    // would find no entry.
    for (const MbusDecodedRecord& r : frame.records) {
        QVERIFY(keys.count(r.quantity.key));
        QVERIFY(keys.count(mbusFunctionTerm(r.function).key));
    }
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMbusRecordDecoder)
#include "tst_mbusrecorddecoder.moc"
