// Frame-exact checks of every command sequence, and of the request-time log lines.
#include "gateway/GatewayFrames.h"
#include "gateway/MbusGateway.h"
#include "gateway/MbusMeter.h"
#include "mbuslink/mbus.h"

#include <QtTest>

#include <atomic>
#include <functional>

namespace {

// Gateway of the examples: medium 36, version 01, manufacturer QJX (0x4558), id 12345678.
const MbusSecondaryAddress kGateway = 0x3601455812345678ULL;
// Written as describe() prints it. The 64-bit address goes out low byte first inside each part: id
// 12345678 gives 78 56 34 12, manufacturer 4558 gives 58 45, then version 01 and medium 36.
const char* const kSelection = "53 FD 52 | 78 56 34 12 58 45 01 36";
// A whitelisted meter: medium 07, version 01, manufacturer 0x0443, id 87654321.
const MbusSecondaryAddress kMeter = 0x0701044387654321ULL;
const char* const kMeterBytes = "21 43 65 87 43 04 01 07";
// DIF 01, VIF 7C and length 0A, then the ten letters of wMBus-Mode with the last one first. The
// one-byte mode value follows, so rows append it right after this text.
const char* const kModeText = "01 7C 0A 65 64 6F 4D 2D 73 75 42 4D 77";
// The explicit length matters: the first byte is 00, and without the 16 the string would end there
// and be empty.
const std::string kKey("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16);
const char* const kKeyBytes = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";

QString hex(const unsigned char* data, size_t length)
{
    QStringList bytes;
    for (size_t i = 0; i < length; ++i) {
        bytes << QString("%1").arg(data[i], 2, 16, QChar('0')).toUpper();
    }
    return bytes.join(' ');
}

// "C A CI | data" for a long frame, "C A" for a short one.
QString describe(const mbus_frame* frame)
{
    auto byte = [](unsigned v) { return QString("%1").arg(v, 2, 16, QChar('0')).toUpper(); };
    if (frame->type == MBUS_FRAME_TYPE_SHORT) {
        return byte(frame->control) + ' ' + byte(frame->address);
    }
    if (frame->type != MBUS_FRAME_TYPE_LONG) {
        return QString("type %1").arg(frame->type);
    }
    return byte(frame->control) + ' ' + byte(frame->address) + ' ' + byte(frame->control_information) + " | "
        + hex(frame->data, frame->data_size);
}

// Consumes the sequence: its frames are released here, so a caller must read the sequence's flags
// and frames beforehand.
QStringList describe(MbusFrameSequence& sequence)
{
    QStringList frames;
    for (mbus_frame* frame : sequence.frames) {
        frames << describe(frame);
    }
    GatewayFrames::release(sequence);
    return frames;
}

using Builder = std::function<MbusFrameSequence()>;
// Runs one command on the gateway; done receives the callback's status.
using Run = std::function<void(MbusGateway&, std::function<void(int)>)>;

} // namespace

// Needed to store these types in test data columns. The macro specialises a Qt template and so
// must stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Builder)
Q_DECLARE_METATYPE(Run)

class TestGatewayFrames : public QObject {
    Q_OBJECT

private slots:
    void sequences_data();
    void sequences();
    void requestLogs_data();
    void requestLogs();
    void unsendableRequestFailsOnce();
};

void TestGatewayFrames::sequences_data()
{
    // Column names and types must match the QFETCH calls in sequences(), and each row streams its
    // values in this order.
    QTest::addColumn<Builder>("build");
    QTest::addColumn<bool>("expectResponse");
    QTest::addColumn<QStringList>("frames");

    // The builders run after this function has returned, which is why the rows capture these
    // locals by value.
    const MbusAddress gw(kGateway);
    const MbusAddress primary5(static_cast<MbusPrimaryAddress>(5));
    const QString sel = kSelection;
    const QString mode = kModeText;

    QTest::newRow("changeTransmissionMode C")
        << Builder([=] { return GatewayFrames::changeTransmissionMode(gw, 5); }) << false
        << QStringList{sel, "53 FD 51 | " + mode + " 05"};
    // FD F1 stands for RSSI and F4 for age, the reply VIFs FD 71 and 74 with the extension bit
    // set. The suffix 0C switches a value on and 0D off, so age off and rssi on give FD F1 0C and
    // F4 0D, RSSI first although age is the earlier argument.
    QTest::newRow("configureGateway S, age off, rssi on")
        << Builder([=] { return GatewayFrames::configureGateway(gw, 1, false, true); }) << false
        << QStringList{sel, "53 FD 51 | " + mode + " 01 00 FD F1 0C 00 F4 0D"};
    QTest::newRow("configureGateway C&T, age on, rssi off")
        << Builder([=] { return GatewayFrames::configureGateway(gw, 6, true, false); }) << false
        << QStringList{sel, "53 FD 51 | " + mode + " 06 00 FD F1 0D 00 F4 0C"};
    QTest::newRow("readGateway")
        << Builder([=] { return GatewayFrames::readGateway(gw); }) << true
        << QStringList{sel, "73 FD 50 | F0 F0 60", "7B FD"};
    // Same application bytes as readGateway. What differs is that no 7B follows and no response is
    // expected.
    QTest::newRow("enterInstallationMode")
        << Builder([=] { return GatewayFrames::enterInstallationMode(gw); }) << false
        << QStringList{sel, "73 FD 50 | F0 F0 60"};
    QTest::newRow("readRadioScanList")
        << Builder([=] { return GatewayFrames::readRadioScanList(gw); }) << true
        << QStringList{sel, "73 FD 50 | F0 F0 10", "7B FD"};
    // 53 and 73 differ in the frame count bit, 0x20. This row and the deleteWhitelist row pin
    // which delete uses which.
    QTest::newRow("deleteRadioScanList uses 53")
        << Builder([=] { return GatewayFrames::deleteRadioScanList(gw); }) << false
        << QStringList{sel, "53 FD 50 | F0 F0 20"};
    QTest::newRow("readWhitelist")
        << Builder([=] { return GatewayFrames::readWhitelist(gw); }) << true
        << QStringList{sel, "73 FD 50 | F0 F0 30", "7B FD"};
    QTest::newRow("deleteWhitelist uses 73")
        << Builder([=] { return GatewayFrames::deleteWhitelist(gw); }) << false
        << QStringList{sel, "73 FD 50 | F0 F0 40"};
    QTest::newRow("readMeterInfo slot 8")
        << Builder([=] { return GatewayFrames::readMeterInfo(gw, 8); }) << true
        << QStringList{sel, "73 FD 50 | F8 F0 50", "7B FD"};
    // The slot is split into nibbles, low one first, each put under an F: 35 is 0x23 and gives F3
    // F2.
    QTest::newRow("readMeterInfo slot 35")
        << Builder([=] { return GatewayFrames::readMeterInfo(gw, 35); }) << true
        << QStringList{sel, "73 FD 50 | F3 F2 50", "7B FD"};
    // 300 is 0x12C; the bit above the low byte is lost, leaving 0x2C and so FC F2.
    QTest::newRow("readMeterInfo slot 300 keeps the low eight bits")
        << Builder([=] { return GatewayFrames::readMeterInfo(gw, 300); }) << true
        << QStringList{sel, "73 FD 50 | FC F2 50", "7B FD"};
    // The slot travels as the storage number: bit 0 in bit 6 of the DIF, the next four bits in the
    // low nibble of the first DIFE, four more in the second. For 8 that is 0, 4 and 0, hence 87 84
    // 40.
    QTest::newRow("addWhitelistEntry slot 8")
        << Builder([=] { return GatewayFrames::addWhitelistEntry(gw, 8, kMeter); }) << false
        << QStringList{sel, QString("53 FD 51 | 87 84 40 F9 00 ") + kMeterBytes};
    QTest::newRow("addWhitelistEntry slot 9")
        << Builder([=] { return GatewayFrames::addWhitelistEntry(gw, 9, kMeter); }) << false
        << QStringList{sel, QString("53 FD 51 | C7 84 40 F9 00 ") + kMeterBytes};
    QTest::newRow("addWhitelistEntry slot 40")
        << Builder([=] { return GatewayFrames::addWhitelistEntry(gw, 40, kMeter); }) << false
        << QStringList{sel, QString("53 FD 51 | 87 84 41 F9 00 ") + kMeterBytes};
    // 70 / 2 = 35 is 0x23, so the DIFEs carry 3 and 2: 83 42.
    QTest::newRow("addWhitelistEntry slot 70")
        << Builder([=] { return GatewayFrames::addWhitelistEntry(gw, 70, kMeter); }) << false
        << QStringList{sel, QString("53 FD 51 | 87 83 42 F9 00 ") + kMeterBytes};
    // The slot passed is 521. One bit in the DIF and four in each DIFE make nine, so 512 falls
    // away and the frame equals that of slot 9.
    QTest::newRow("addWhitelistEntry slot 512 keeps the low nine bits")
        << Builder([=] { return GatewayFrames::addWhitelistEntry(gw, 512 + 9, kMeter); }) << false
        << QStringList{sel, QString("53 FD 51 | C7 84 40 F9 00 ") + kMeterBytes};
    // Same slot coding as the add, but the DIF has data field 0: no address follows, and 07
    // replaces 00 after F9.
    QTest::newRow("deleteWhitelistEntry slot 9")
        << Builder([=] { return GatewayFrames::deleteWhitelistEntry(gw, 9); }) << false
        << QStringList{sel, "53 FD 51 | C0 84 40 F9 07"};
    // DIF 8D announces variable length, so the byte 10 (16) before the key gives its size.
    QTest::newRow("setKey slot 8")
        << Builder([=] { return GatewayFrames::setKey(gw, 8, kKey); }) << false
        << QStringList{sel, QString("53 FD 51 | 8D 84 40 FD 99 00 10 ") + kKeyBytes};
    QTest::newRow("setPrimaryAddress by selection")
        << Builder([=] { return GatewayFrames::setPrimaryAddress(gw, 0x2A); }) << false
        << QStringList{sel, "73 FD 51 | 01 7A 2A"};
    QTest::newRow("readMeter")
        << Builder([=] { return GatewayFrames::readMeter(MbusAddress(kMeter)); }) << true
        << QStringList{QString("53 FD 52 | ") + kMeterBytes, "7B FD"};
    // With a primary address the selection frame is dropped and 05 takes the place of FD in each
    // frame.
    QTest::newRow("primary 5: readGateway has no selection")
        << Builder([=] { return GatewayFrames::readGateway(primary5); }) << true
        << QStringList{"73 05 50 | F0 F0 60", "7B 05"};
    QTest::newRow("primary 5: setPrimaryAddress")
        << Builder([=] { return GatewayFrames::setPrimaryAddress(primary5, 7); }) << false
        << QStringList{"73 05 51 | 01 7A 07"};
    QTest::newRow("primary 5: addWhitelistEntry")
        << Builder([=] { return GatewayFrames::addWhitelistEntry(primary5, 8, kMeter); }) << false
        << QStringList{QString("53 05 51 | 87 84 40 F9 00 ") + kMeterBytes};
    QTest::newRow("primary 5: readMeter")
        << Builder([=] { return GatewayFrames::readMeter(primary5); }) << true << QStringList{"7B 05"};
    // The record needs seven bytes before the key, and 7 + 246 = 253 is one more than the 252 data
    // bytes of a long frame. Even the selection is left out then.
    QTest::newRow("key that cannot fit one frame gives no frames")
        << Builder([=] { return GatewayFrames::setKey(gw, 8, std::string(246, 'k')); }) << false
        << QStringList{};
}

void TestGatewayFrames::sequences()
{
    QFETCH(Builder, build);
    QFETCH(bool, expectResponse);
    QFETCH(QStringList, frames);

    MbusFrameSequence sequence = build();
    QCOMPARE(sequence.expectResponse, expectResponse);
    // Only a delete does more when it arrives twice: the gateway refills the freed slot.
    QCOMPARE(sequence.sendOnce, QByteArray(QTest::currentDataTag()).startsWith("deleteWhitelistEntry"));
    QCOMPARE(describe(sequence), frames);
}

void TestGatewayFrames::requestLogs_data()
{
    QTest::addColumn<Run>("call");
    QTest::addColumn<QStringList>("logs");

    // Adapts a plain status callback to commands without a result value. done is copied, as the
    // command may finish after this call has returned.
    auto status = [](std::function<void(int)> done) {
        return [done](MbusResult<void*> r) { done(r.status); };
    };
    QTest::newRow("readMeterInfo 8")
        << Run([](MbusGateway& g, std::function<void(int)> done) {
               g.readMeterInfo(8, [done](MbusResult<MbusMeterInfo> r) { done(r.status); });
           })
        << QStringList{"Slot 8 produced F8 F0 50", "meter read failed"};
    QTest::newRow("readMeterInfo 35")
        << Run([](MbusGateway& g, std::function<void(int)> done) {
               g.readMeterInfo(35, [done](MbusResult<MbusMeterInfo> r) { done(r.status); });
           })
        << QStringList{"Slot 35 produced F3 F2 50", "meter read failed"};
    // Slot 8 is logged as 0 here, whereas addWhitelistEntry logs its slot 9 unchanged.
    QTest::newRow("setKey logs the entry index")
        << Run([status](MbusGateway& g, std::function<void(int)> done) { g.setKey(8, kKey, status(done)); })
        << QStringList{"set key request for slot 0"};
    QTest::newRow("addWhitelistEntry")
        << Run([status](MbusGateway& g, std::function<void(int)> done) {
               g.addWhitelistEntry(9, kMeter, status(done));
           })
        << QStringList{"add whitelist entry request for slot 9", "entry add failure"};
    QTest::newRow("deleteWhitelist")
        << Run([status](MbusGateway& g, std::function<void(int)> done) { g.deleteWhitelist(status(done)); })
        << QStringList{"delete whitelist request", "whitelist delete failure"};
    QTest::newRow("deleteRadioScanlist")
        << Run([status](MbusGateway& g, std::function<void(int)> done) { g.deleteRadioScanlist(status(done)); })
        << QStringList{"rsl delete failed"};
    QTest::newRow("changeTransmissionMode")
        << Run([status](MbusGateway& g, std::function<void(int)> done) {
               g.changeTransmissionMode(TaveloEnums::TransmissionModeT, status(done));
           })
        << QStringList{"mode switch failed"};
    QTest::newRow("readGateway")
        << Run([](MbusGateway& g, std::function<void(int)> done) {
               g.readGateway([done](MbusResult<GatewayData> r) { done(r.status); });
           })
        << QStringList{"mode switch failed"};
}

// Without an engine every command fails; the request-time and outcome log lines still appear.
void TestGatewayFrames::requestLogs()
{
    QFETCH(Run, call);
    QFETCH(QStringList, logs);

    // Must be set up before the call. A listed line that does not appear fails the test; lines not
    // listed do not.
    for (const QString& line : logs) {
        QTest::ignoreMessage(QtDebugMsg, line.toUtf8().constData());
    }
    MbusGateway gateway(nullptr, MbusAddress(kGateway));
    std::atomic<int> calls{0};
    std::atomic<int> lastStatus{-1};
    call(gateway, [&](int status) {
        // The status is stored before the count goes up, so once the wait below sees 1 the status
        // is valid. Atomics allow the callback to come from another thread.
        lastStatus = status;
        ++calls;
    });
    QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, 2000);
    QCOMPARE(lastStatus.load(), 0);
    // The destructor prints this when gateway leaves scope, after the last statement, so it has to
    // be announced here.
    QTest::ignoreMessage(QtDebugMsg, "deleting MbusGateway");
}

void TestGatewayFrames::unsendableRequestFailsOnce()
{
    MbusGateway gateway(nullptr, MbusAddress(kGateway));
    MbusMeter meter(&gateway, MbusAddress(kMeter));
    QCOMPARE(meter.getGateway(), &gateway);
    QCOMPARE(meter.getSecondaryAddress(), kMeter);

    std::atomic<int> meterCalls{0};
    std::atomic<int> meterStatus{-1};
    meter.readMeter([&](MbusResult<MbusMeterData> r) {
        meterStatus = r.status;
        ++meterCalls;
    });
    std::atomic<int> keyCalls{0};
    std::atomic<int> keyStatus{-1};
    // 300 key bytes cannot fit one frame, so there is nothing to send; the callback must still
    // report failure.
    gateway.setKey(8, std::string(300, 'k'), [&](MbusResult<void*> r) {
        keyStatus = r.status;
        ++keyCalls;
    });
    QTRY_COMPARE_WITH_TIMEOUT(meterCalls.load(), 1, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(keyCalls.load(), 1, 2000);
    QCOMPARE(meterStatus.load(), 0);
    QCOMPARE(keyStatus.load(), 0);
}

QTEST_GUILESS_MAIN(TestGatewayFrames)
#include "tst_gatewayframes.moc"
