// The line simulator seen from a master: hand-built EN 13757-2 frames over its pseudo-terminal,
// expected replies built from the gateway wire profile, model and clock through SimLine.

#include "mbusdecode/MbusDecryption.h"
#include "mbuslink/mbus.h"
#include "sim/SimLine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

using namespace sim;
using Bytes = std::vector<std::uint8_t>;
// QFETCH hands a column's value back through Qt's meta-type system, so a type used as a data
// column must be declared here. Bytes is the column of firstRequestIsPageZero and SimMode that of
// modeDependentHearing. The macro has to stand at global scope, outside the unnamed namespace
// below.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(SimMode)

namespace {

// The meter's key as the decryption takes it.
MbusAesKey aesKey(std::uint8_t fill)
{
    // Fills the whole key with one byte, so a test names a key by a single number: 0x11 is the key
    // the encrypted meters here are given, 0x22 a key that does not fit.
    MbusAesKey key;
    std::fill(std::begin(key.bytes), std::end(key.bytes), fill);
    return key;
}

// What a key makes of a reply; the opened records (fillers included) in plain.
MbusDecryptResult openReply(const Bytes &reply, std::uint8_t keyFill, Bytes *plain = nullptr)
{
    // The C structures are zeroed first because mbus_parse and mbusDecryptReply fill them in
    // through references or pointers. Bytes that do not make one complete frame end as NotAReply,
    // and then plain is left as the caller passed it.
    mbus_frame frame;
    std::memset(&frame, 0, sizeof frame);
    if (mbus_parse(&frame, reply.data(), reply.size()) != MBUS_PARSE_COMPLETE)
        return MbusDecryptResult::NotAReply;
    mbus_frame opened;
    std::memset(&opened, 0, sizeof opened);
    const MbusDecryptResult result = mbusDecryptReply(frame, aesKey(keyFill), opened);
    // The first 12 data bytes are the fixed header (8 address, access number, status, 2 more),
    // which is not part of the records. The min keeps the range valid when less than a header came
    // back: plain then ends up empty.
    if (plain)
        plain->assign(opened.data + std::min<std::size_t>(opened.data_size, 12), opened.data + opened.data_size);
    return result;
}

// ---- master frames, from EN 13757-2 --------------------------------------------------------

Bytes shortFrame(std::uint8_t c, std::uint8_t a)
{
    return {0x10, c, a, std::uint8_t(c + a), 0x16};
}

// The length byte counts C, A, CI and the data, so it is data.size() + 3, sent twice. It is one
// byte, which limits data to 252 bytes. A record of three bytes gives length 6 and a frame of 12
// bytes, length + 6, the relation that readAnswer and validLongFrame rely on.
Bytes longFrame(std::uint8_t c, std::uint8_t a, std::uint8_t ci, const Bytes &data)
{
    Bytes f{0x68, std::uint8_t(data.size() + 3), std::uint8_t(data.size() + 3), 0x68, c, a, ci};
    f.insert(f.end(), data.begin(), data.end());
    // The checksum is the sum modulo 256 from C onwards. The start characters and the two length
    // bytes in front of index 4 are left out.
    std::uint8_t cs = 0;
    for (std::size_t i = 4; i < f.size(); ++i)
        cs = std::uint8_t(cs + f[i]);
    f.push_back(cs);
    f.push_back(0x16);
    return f;
}

// Clearing bit 0x20 folds lower case onto upper case, so both 'f' and 'F' give 15. Characters that
// are no hexadecimal digits are not detected, so the masks must be well formed.
int hexDigit(char c)
{
    return c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10;
}

// Selection with a 16-character mask: id digits as BCD least significant byte first (F = any),
// then manufacturer low, high, version, medium as written.
Bytes selection(const char *mask, std::uint8_t c = 0x53)
{
    // The mask must have 16 characters; nothing checks its length. "1234567858450136" becomes 78
    // 56 34 12 58 45 01 36: the id pairs fill bytes 3 down to 0, the remaining pairs bytes 4 to 7
    // in the order written. An F digit stays as nibble 0xF, so a wildcard needs no special case.
    Bytes d(8);
    for (int i = 0; i < 4; ++i)
        d[std::size_t(3 - i)] = std::uint8_t(hexDigit(mask[2 * i]) << 4 | hexDigit(mask[2 * i + 1]));
    for (int i = 0; i < 4; ++i)
        d[std::size_t(4 + i)] = std::uint8_t(hexDigit(mask[8 + 2 * i]) << 4 | hexDigit(mask[9 + 2 * i]));
    return longFrame(c, 0xFD, 0x52, d);
}

// Puts the packed 64-bit address on the wire with the least significant byte first. The id thus
// leads and the medium, held in the top byte, comes last. It is the order in which replies and
// list pages carry addresses, so it can be compared with them directly.
Bytes addressBytes(SimAddress a)
{
    Bytes b;
    for (int i = 0; i < 8; ++i)
        b.push_back(std::uint8_t(a >> (8 * i)));
    return b;
}

// CI 0x51 record header for a slot: storage number over DIF and two DIFEs, subunit 2, tariff 0.
Bytes slotDib(int slot, std::uint8_t dataField)
{
    // The slot number is cut into 1, 4 and 4 bits, enough for 0 to 511. Slot 8 with data field 7
    // gives 87 84 40; slot 71 gives C7 83 42, since 71 = 1 + 2 * 3 + 32 * 2. Bit 0x80 announces a
    // further byte, so the last one must not have it. Its 0x40 is the subunit bit, worth 2 in the
    // second DIFE.
    return {std::uint8_t(0x80 | ((slot & 1) << 6) | dataField), std::uint8_t(0x80 | ((slot >> 1) & 0x0F)),
            std::uint8_t(0x40 | ((slot >> 5) & 0x0F))};
}

// Data field 7 promises eight bytes of data, which are the address of the meter to enter. Sent for
// an occupied slot it replaces the entry; sent for the first free slot it appends one.
// whitelistEditing goes through both cases.
Bytes addEntry(int slot, SimAddress a)
{
    Bytes d = slotDib(slot, 0x07);
    d.insert(d.end(), {0xF9, 0x00});
    const Bytes ab = addressBytes(a);
    d.insert(d.end(), ab.begin(), ab.end());
    return longFrame(0x53, 0xFD, 0x51, d);
}

// Data field 0 means that no data follows: the slot in the header and the action after it are the
// whole record.
Bytes deleteEntry(int slot)
{
    Bytes d = slotDib(slot, 0x00);
    d.insert(d.end(), {0xF9, 0x07});
    return longFrame(0x53, 0xFD, 0x51, d);
}

// Data field 0x0D is the variable-length form, so a length byte comes before the data: 0x10 for
// the 16 key bytes. They go out in array order, not reversed as the texts are.
Bytes setKey(int slot, const std::array<std::uint8_t, 16> &key)
{
    Bytes d = slotDib(slot, 0x0D);
    d.insert(d.end(), {0xFD, 0x99, 0x00, 0x10});
    d.insert(d.end(), key.begin(), key.end());
    return longFrame(0x53, 0xFD, 0x51, d);
}

// The slot is sent as two nibbles, low one first, each under 0xF0: slot 8 with code 0x50 is F8 F0
// 50. Commands that concern the whole gateway leave the slot at 0. The default address 0xFD
// reaches whatever is selected, so a selection must come before it.
Bytes command(std::uint8_t code, int slot = 0, std::uint8_t a = 0xFD)
{
    return longFrame(0x73, a, 0x50,
                     {std::uint8_t(0xF0 | (slot & 0x0F)), std::uint8_t(0xF0 | ((slot >> 4) & 0x0F)), code});
}

// M-Bus sends text with the last character first; names and the firmware version in the records
// all go through here.
Bytes reversedText(const std::string &t)
{
    return Bytes(t.rbegin(), t.rend());
}

// The length byte 0x0A is the ten characters of "wMBus-Mode", followed by a one-byte value. The
// tests tie the codes to modes as 1 for S, 3 for T, 5 for C and 6 for CT. The same record serves
// both ways, as a setting sent to a gateway and as the start of its state reply.
Bytes modeRecord(std::uint8_t code)
{
    Bytes d{0x01, 0x7C, 0x0A};
    const Bytes t = reversedText("wMBus-Mode");
    d.insert(d.end(), t.begin(), t.end());
    d.push_back(code);
    return d;
}

// Takes the first operand by value and appends to that copy, so calls can be nested without
// changing a sequence that is used again later.
Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- replies, from the gateway wire profile ------------------------------------------------

Bytes header(SimAddress a, std::uint8_t access)
{
    return cat(addressBytes(a), {access, 0x00, 0x00, 0x00});
}

// Builds the records of a state reply in the order they are expected, as the tests compare byte
// for byte. The scan list count takes two bytes, low one first: 300 entries are 2C 01. The
// whitelist count takes one. The RSSI and age records have data field 0 and carry no value, so
// their mere presence is the flag.
Bytes stateRecords(std::uint8_t mode, int rsl, int wl, const std::string &fw, bool rssi, bool age)
{
    Bytes r = modeRecord(mode);
    r = cat(r, {0x02, 0x7C, 0x0B});
    r = cat(r, reversedText("RSL-Entries"));
    r = cat(r, {std::uint8_t(rsl), std::uint8_t(rsl >> 8), 0x01, 0x7C, 0x0A});
    r = cat(r, reversedText("WL-Entries"));
    r = cat(r, {std::uint8_t(wl), 0x0D, 0xFD, 0x0E, std::uint8_t(fw.size())});
    r = cat(r, reversedText(fw));
    if (rssi)
        r = cat(r, {0x00, 0xFD, 0x71});
    if (age)
        r = cat(r, {0x00, 0x74});
    return r;
}

Bytes rspUd(std::uint8_t a, const Bytes &data)
{
    return longFrame(0x08, a, 0x72, data);
}

// Accepts one complete long frame and nothing around it: both length bytes equal, the size
// matching them, the end byte in place and the checksum right. Nine bytes is the smallest such
// frame, with length 3 and no data. The collision and garbling tests use it in the negative.
bool validLongFrame(const Bytes &f)
{
    if (f.size() < 9 || f[0] != 0x68 || f[3] != 0x68 || f[1] != f[2] || f.size() != std::size_t(f[1]) + 6 ||
        f.back() != 0x16)
        return false;
    std::uint8_t cs = 0;
    for (std::size_t i = 4; i < f.size() - 2; ++i)
        cs = std::uint8_t(cs + f[i]);
    return cs == f[f.size() - 2];
}

// Cuts off the 7 bytes up to CI and the 12-byte header in front, and checksum and end byte behind.
// Tests that compare records this way do not depend on the access number in the header. Anything
// shorter than 21 bytes gives an empty result, and the frame itself is not checked.
Bytes recordsOf(const Bytes &reply)
{
    return reply.size() >= 21 ? Bytes(reply.begin() + 19, reply.end() - 2) : Bytes();
}

// ---- the master's side of the pty ---------------------------------------------------------

class Port {
public:
    explicit Port(const std::string &path, speed_t speed = B2400)
    {
        // The descriptor is non-blocking, so waiting is left to poll and its time limit. O_NOCTTY
        // keeps the pseudo-terminal from becoming the controlling terminal of the test process. If
        // the open fails, fd_ stays -1 and isOpen tells the caller.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return;
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        // These flags must come after cfmakeraw, which switches parity off. The speed matters even
        // on a pseudo-terminal: with pacing switched on, the simulator sends at the rate set here,
        // as conformingMaster measures.
        t.c_cflag |= PARENB | CLOCAL | CREAD;  // 8E1 as an M-Bus master sets it
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        ::tcsetattr(fd_, TCSANOW, &t);
        ::tcflush(fd_, TCIOFLUSH);
    }
    ~Port()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }

    // QCOMPARE returns from this function only, so after a short write the calling test is marked
    // as failed but runs on. The whole frame must be taken by a single write.
    void send(const Bytes &b) { QCOMPARE(::write(fd_, b.data(), b.size()), ssize_t(b.size())); }

    // Reads one answer: E5, a long frame by its length field, or any single other byte.
    Bytes readAnswer(int timeoutMs = 2000)
    {
        // Four bytes are enough to see the length field, and then length + 6 is the full frame: a
        // length byte of 0x48 makes the reader wait for 78 bytes. Each stage has the full time
        // limit to itself. When one runs out, the bytes read so far are returned, so an empty
        // result means that nothing came at all.
        Bytes out;
        if (!readInto(out, 1, timeoutMs))
            return out;
        if (out[0] == 0x68 && readInto(out, 4, timeoutMs))
            readInto(out, std::size_t(out[1]) + 6, timeoutMs);
        return out;
    }

    bool readable(int timeoutMs)
    {
        // Nothing is taken from the line here, so a test can look for stray bytes without
        // disturbing the next read. A hang-up or error that poll reports also counts as readable.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

private:
    bool readInto(Bytes &out, std::size_t want, int timeoutMs)
    {
        // The limit covers the whole call, not each read: the remaining time is worked out again
        // on every round. A read that yields nothing just goes round again until the time is up.
        QElapsedTimer timer;
        timer.start();
        while (out.size() < want) {
            const int left = timeoutMs - int(timer.elapsed());
            if (left <= 0 || !readable(left))
                return false;
            std::uint8_t buf[300];
            // Asks for no more than is still wanted. Bytes of a following answer stay in the
            // terminal for the next readAnswer, which lets a test send two frames in one write and
            // read the two answers one by one.
            const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, want - out.size()));
            if (n > 0)
                out.insert(out.end(), buf, buf + n);
        }
        return true;
    }

    // Owned by this object and closed in the destructor; -1 means not open.
    int fd_ = -1;
};

// The two gateways differ in the last id digit and in the version, so a mask can pick out one or
// both. The sentinel is a gateway as well: masks that are wide enough select it too, and the
// expected lists must name it as 99999999.
const SimAddress kGw1 = simGatewayAddress(12345678, 0x01);
const SimAddress kGw2 = simGatewayAddress(12345679, 0x02);
const SimAddress kSentinel = simGatewayAddress(99999999);
constexpr std::uint8_t kSentinelPrimary = 250;

// Gives a gateway with empty lists, by default in mode CT. The expected state replies for such a
// gateway therefore carry mode code 6 and no RSSI or age record.
SimGateway gateway(SimAddress a, int primary = 0, const std::string &fw = "1.10.0", SimMode mode = SimMode::CT)
{
    SimGateway g;
    g.address = a;
    g.primaryAddress = primary;
    g.firmware = fw;
    g.mode = mode;
    return g;
}

// The meter transmits at phase, phase + interval and so on, by default at 10, 110 and 210 seconds
// of simulated time. It is heard only by gateways it has a link to and whose mode fits. Its ten
// bytes of records, two leading fillers and four trailing ones make up exactly one 16-byte cipher
// block, which meterReading relies on.
SimMeter meter(std::uint32_t id, SimMode mode = SimMode::T, double phase = 10, std::uint32_t interval = 100)
{
    SimMeter m;
    m.address = simAddress(id, "ABC", 0x01, 0x07);
    m.mode = mode;
    m.phaseSeconds = phase;
    m.intervalSeconds = interval;
    m.records = {0x0C, 0x13, 0x45, 0x23, 0x01, 0x00, 0x02, 0x5B, 0x15, 0x00};
    return m;
}

// A simulator served on a pty with a master port open on it. A sentinel gateway on primary
// address 250 answers pings: a line that serves frames in order shows silence after a frame
// by answering the following ping with nothing but E5.
struct Line {
    // Declared before the port so that it is destroyed after it: the master's end is closed first,
    // then the simulator goes.
    SimLine sim;
    std::unique_ptr<Port> port;

    // The line is served from here on, while the tests go on adding gateways and meters to it. If
    // start gives no path the port stays null and ok() is false, so a test has to run REQUIRE_LINE
    // before it sends anything.
    explicit Line(speed_t speed = B2400)
    {
        sim.addGateway(gateway(kSentinel, kSentinelPrimary));
        const std::string path = sim.start();
        if (!path.empty())
            port.reset(new Port(path, speed));
    }
    bool ok() const { return port && port->isOpen(); }
    Bytes xfer(const Bytes &frame, int timeoutMs = 2000)
    {
        port->send(frame);
        return port->readAnswer(timeoutMs);
    }
    // The frame gets no answer at all.
    bool silentOn(const Bytes &frame)
    {
        // The ping goes out without waiting, so silence is shown without sitting out a timeout.
        // Had the frame been acknowledged, a second E5 would follow the first; had it been
        // answered with data, the first byte would not be a lone E5. The sentinel has to answer
        // normally for this, so tests that use it put their failures on a device, not on the line.
        port->send(frame);
        port->send(shortFrame(0x40, kSentinelPrimary));
        const Bytes a = port->readAnswer();
        return a == Bytes{0xE5} && !port->readable(20);
    }
    // Collects devices, not events, so a device that appears several times counts once. The prefix
    // has to match at the start of the effect, which keeps "selected" from also finding
    // "deselected". The whole journal is searched; a test interested in one step clears it
    // beforehand.
    std::set<SimAddress> devicesWith(const std::string &effectPrefix) const
    {
        std::set<SimAddress> out;
        for (const auto &e : sim.journal())
            if (e.kind == SimJournalEvent::Kind::Command && e.effect.rfind(effectPrefix, 0) == 0)
                out.insert(e.device);
        return out;
    }
};

// A macro and not a function, because QVERIFY2 leaves the function it stands in: the test itself
// must end when there is no line, or the null port would be used.
#define REQUIRE_LINE(l) QVERIFY2((l).ok(), (l).sim.lastError().c_str())

}  // namespace

// Qt Test runs the private slots in the order of declaration, and a slot whose name ends in _data
// fills the table for the test it is named after. The class has no fields, and tests that need a
// line build their own, so none depends on what another left behind.
class TestSimLine : public QObject {
    Q_OBJECT

private slots:
    void selectionWildcards_data();
    void selectionWildcards();
    void deselectionAndSndNke();
    void stateReply_data();
    void stateReply();
    void collisions();
    void listPaging_data();
    void listPaging();
    void firstRequestIsPageZero_data();
    void firstRequestIsPageZero();
    void whitelistEditing();
    void gatewaySettings();
    void meterReading_data();
    void meterReading();
    void containerFollowsTheAccessNumber();
    void meterPrimaryAddress();
    void modeDependentHearing_data();
    void modeDependentHearing();
    void radioScanListOrderRefillAndAge();
    void installationMode();
    void realTimeClock();
    void failureNoAnswerAndDropAck();
    void failureGarbled();
    void failureNthTryAndDead();
    void failureLate();
    void failureNoise();
    void failuresDeterministicWithSeed();
    void frameSplittingAndResync();
    void randomInputNeverStopsTheLine();
    void conformingMaster_data();
    void conformingMaster();
    void defaultScenario();
    void badScenario_data();
    void badScenario();
    void failureSpecs_data();
    void failureSpecs();
    void commandLineTool();
};

// ---- selection ----------------------------------------------------------------------------

void TestSimLine::selectionWildcards_data()
{
    // The masks show the unit in which F works: single digits in the id, but whole fields
    // elsewhere. FF in one manufacturer byte only, or 0F as version, is compared literally and
    // finds nothing.
    QTest::addColumn<QString>("mask");
    QTest::addColumn<int>("control");
    QTest::addColumn<QStringList>("selected");
    const QString g1 = "12345678", g2 = "12345679", m = "87654321";
    QTest::newRow("exact, C 53") << "1234567858450136" << 0x53 << QStringList{g1};
    QTest::newRow("exact, C 73") << "1234567858450136" << 0x73 << QStringList{g1};
    QTest::newRow("wildcard last digit") << "1234567F5845FF36" << 0x53 << QStringList{g1, g2};
    QTest::newRow("wildcard leading digits") << "FFFFFF795845FF36" << 0x73 << QStringList{g2};
    QTest::newRow("gateway mask") << "FFFFFFFF5845FF36" << 0x53 << QStringList{g1, g2, "99999999"};
    QTest::newRow("any manufacturer") << "12345678FFFF0136" << 0x53 << QStringList{g1};
    QTest::newRow("half manufacturer is no wildcard") << "12345678FF450136" << 0x53 << QStringList{};
    QTest::newRow("other version") << "1234567858450236" << 0x53 << QStringList{};
    QTest::newRow("version 0F is no wildcard") << "1234567958450F36" << 0x53 << QStringList{};
    QTest::newRow("any version FF") << "123456795845FF36" << 0x53 << QStringList{g2};
    QTest::newRow("other medium") << "FFFFFFFF5845FF07" << 0x53 << QStringList{};
    QTest::newRow("meter through its gateway") << "87654321FFFFFFFF" << 0x73 << QStringList{m};
    QTest::newRow("everything") << "FFFFFFFFFFFFFFFF" << 0x53 << QStringList{g1, g2, m, "99999999"};
}

void TestSimLine::selectionWildcards()
{
    QFETCH(QString, mask);
    QFETCH(int, control);
    QFETCH(QStringList, selected);
    Line l;
    REQUIRE_LINE(l);
    // The meter exists only as a whitelist entry, no transmitting meter is added. Being listed is
    // enough for its gateway to answer in its name.
    SimGateway g = gateway(kGw1);
    SimWhitelistEntry w;
    w.address = simAddress(87654321, "ABC", 1, 7);
    g.whitelist.push_back(w);
    l.sim.addGateway(g);
    l.sim.addGateway(gateway(kGw2));

    const Bytes frame = selection(mask.toLatin1().constData(), std::uint8_t(control));
    if (selected.isEmpty()) {
        QVERIFY(l.silentOn(frame));
    } else {
        // Several acknowledgements on one line read as one E5.
        QCOMPARE(l.xfer(frame), Bytes{0xE5});
        QVERIFY(!l.port->readable(20));
    }
    // The line sounds the same for one device or four, so the journal has to tell who was
    // selected. Both lists are sorted because the order in which devices react is not part of the
    // test.
    QStringList got;
    for (SimAddress a : l.devicesWith("selected"))
        got << QString::fromStdString(simIdText(a));
    got.sort();
    selected.sort();
    QCOMPARE(got, selected);

    if (selected.size() == 1) {
        // The one selected device answers REQ_UD2 to FD with its own identity.
        const Bytes r = l.xfer(shortFrame(0x7B, 0xFD));
        QVERIFY(validLongFrame(r));
        // Bytes 7 to 10 of the reply are the id, low byte first: 78 56 34 12 is put together to
        // 0x12345678, which reads as "12345678".
        QCOMPARE(QString::fromStdString(simIdText(std::uint64_t(r[7]) | std::uint64_t(r[8]) << 8 |
                                                  std::uint64_t(r[9]) << 16 | std::uint64_t(r[10]) << 24)),
                 selected.front());
    }
}

void TestSimLine::deselectionAndSndNke()
{
    // Both gateways have primary address 0 here and are reached by selection alone, so an answer
    // at 0xFD shows who is selected at that moment.
    Line l;
    REQUIRE_LINE(l);
    l.sim.addGateway(gateway(kGw1));
    l.sim.addGateway(gateway(kGw2));

    QVERIFY(l.silentOn(shortFrame(0x40, 0xFD)));  // nothing selected yet: no answer
    QCOMPARE(l.xfer(selection("1234567858450136", 0x73)), Bytes{0xE5});
    l.sim.clearJournal();
    // Selecting another address deselects the first device.
    QCOMPARE(l.xfer(selection("1234567958450236")), Bytes{0xE5});
    QCOMPARE(l.devicesWith("deselected"), std::set<SimAddress>{kGw1});
    const Bytes r = l.xfer(shortFrame(0x5B, 0xFD));
    QVERIFY(validLongFrame(r));
    QCOMPARE(Bytes(r.begin() + 7, r.begin() + 15), addressBytes(kGw2));

    // SND_NKE to FD acknowledges and deselects: REQ_UD2 to FD then finds nobody.
    QCOMPARE(l.xfer(shortFrame(0x40, 0xFD)), Bytes{0xE5});
    QVERIFY(l.silentOn(shortFrame(0x7B, 0xFD)));
    // A non-matching selection answers nothing and leaves nothing selected.
    QVERIFY(l.silentOn(selection("0000000058450136")));
    QVERIFY(l.silentOn(shortFrame(0x7B, 0xFD)));
}

// ---- gateway state ------------------------------------------------------------------------

void TestSimLine::stateReply_data()
{
    // "1.10.2" is the telling row: compared as text it would sort before "1.5.0", and the flags
    // would be missing.
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<bool>("flagsShown");
    QTest::newRow("1.5.0 reports") << "1.5.0" << true;
    QTest::newRow("1.10.2 reports (numeric order)") << "1.10.2" << true;
    QTest::newRow("1.4.9 never reports") << "1.4.9" << false;
}

void TestSimLine::stateReply()
{
    QFETCH(QString, firmware);
    QFETCH(bool, flagsShown);
    Line l;
    REQUIRE_LINE(l);
    SimGateway g = gateway(kGw1, 4, firmware.toStdString(), SimMode::T);
    // Both flags are switched on for all firmware versions, so it is the version alone that
    // decides whether the records appear. The 300 scan entries do not fit in one byte and so test
    // the two-byte count.
    g.rssiActive = g.ageActive = true;
    g.radioScanList.resize(300);
    g.whitelist.resize(7);
    l.sim.addGateway(g);

    QCOMPARE(l.xfer(selection("1234567858450136")), Bytes{0xE5});
    QCOMPARE(l.xfer(command(0x60)), Bytes{0xE5});
    const Bytes r = l.xfer(shortFrame(0x7B, 0xFD));
    // The size has to be checked before r[15] is read. That byte is the access number, taken over
    // from the reply itself as it is not what this test is about; all other bytes must match
    // exactly.
    QVERIFY(r.size() > 20);
    const Bytes expected =
        rspUd(4, cat(header(kGw1, r[15]), stateRecords(3, 300, 7, firmware.toStdString(), flagsShown, flagsShown)));
    QCOMPARE(r, expected);
}

void TestSimLine::collisions()
{
    // One slave on primary 5, two on primary 7 (12345678 and 87654321).
    Line l;
    REQUIRE_LINE(l);
    // The two ids share few bits, so overlaid replies are spoilt for certain: 78 56 34 12 and 21
    // 43 65 87 combine to 20 42 24 02.
    const SimAddress gwB = simGatewayAddress(87654321, 0x01);
    l.sim.addGateway(gateway(kGw2, 5));
    l.sim.addGateway(gateway(kGw1, 7));
    l.sim.addGateway(gateway(gwB, 7));

    QCOMPARE(l.xfer(shortFrame(0x40, 5)), Bytes{0xE5});
    l.sim.clearJournal();
    QCOMPARE(l.xfer(shortFrame(0x40, 7)), Bytes{0xE5});  // two E5 read as one
    QVERIFY(!l.port->readable(20));
    bool collided = false;
    for (const auto &e : l.sim.journal())
        collided |= e.kind == SimJournalEvent::Kind::SlaveReply && e.effect == "collision of 2 answers";
    QVERIFY(collided);

    // Two long replies: the wired-AND of both, aligned at the first byte.
    const Bytes a = rspUd(7, cat(header(kGw1, 0), stateRecords(6, 0, 0, "1.10.0", false, false)));
    const Bytes b = rspUd(7, cat(header(gwB, 0), stateRecords(6, 0, 0, "1.10.0", false, false)));
    // A line on which any sender can pull a bit to 0 carries the AND of all the senders. Start,
    // length and end bytes are the same in both replies and survive it, so readAnswer still finds
    // a whole frame, only with wrong contents.
    Bytes wired(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        wired[i] = a[i] & b[i];
    const Bytes r = l.xfer(shortFrame(0x7B, 7));
    QCOMPARE(r, wired);
    QVERIFY(!validLongFrame(r));

    // A gateway mask probe: both acknowledge, and their REQ_UD2 replies collide as well.
    QCOMPARE(l.xfer(selection("FFFFFFFF5845FF36")), Bytes{0xE5});
    const Bytes probe = l.xfer(shortFrame(0x7B, 0xFD));
    QVERIFY(!probe.empty());
    QVERIFY(!validLongFrame(probe));

    // Two gateways whitelisting the same meter collide on its reading too.
    const SimMeter m = meter(11223344);
    l.sim.addMeter(m);
    for (SimAddress gw : {kGw1, gwB}) {
        l.sim.addLink({m.address, gw, -60});
        QVERIFY(l.sim.updateGateway(gw, [&](SimGateway &g) {
            SimWhitelistEntry w;
            w.address = m.address;
            g.whitelist.push_back(w);
        }));
    }
    l.sim.advanceTime(20);
    QCOMPARE(l.xfer(selection("11223344FFFFFFFF")), Bytes{0xE5});
    l.sim.clearJournal();
    const Bytes meterReply = l.xfer(shortFrame(0x7B, 0xFD));
    QVERIFY(!meterReply.empty());
    // Two replies about the same meter can agree byte for byte, and equal bytes combined stay as
    // they are, so a broken checksum would prove nothing here. The journal entry does, and the
    // test waits up to two seconds for it.
    QVERIFY(l.sim.waitForJournal(
        [](const std::vector<SimJournalEvent> &j) {
            return std::any_of(j.begin(), j.end(), [](const SimJournalEvent &e) {
                return e.kind == SimJournalEvent::Kind::SlaveReply && e.effect == "collision of 2 answers";
            });
        },
        2000));
}

// ---- lists --------------------------------------------------------------------------------

void TestSimLine::listPaging_data()
{
    // The counts sit on the edges of a page, which is 20 entries for the scan list and 18 for the
    // whitelist. Exactly 20 must not announce a second page, and an empty list still has one page.
    // 63 is the most a whitelist holds and takes four pages, the last with nine entries.
    QTest::addColumn<bool>("rsl");
    QTest::addColumn<int>("entries");
    QTest::newRow("radio scan list 45 (20+20+5)") << true << 45;
    QTest::newRow("radio scan list 20 (one full page)") << true << 20;
    QTest::newRow("radio scan list empty") << true << 0;
    QTest::newRow("whitelist 40 (18+18+4)") << false << 40;
    QTest::newRow("whitelist 63") << false << 63;
    QTest::newRow("whitelist empty") << false << 0;
}

void TestSimLine::listPaging()
{
    QFETCH(bool, rsl);
    QFETCH(int, entries);
    Line l;
    REQUIRE_LINE(l);
    SimGateway g = gateway(kGw1);
    // RSSI, encryption and key flag all follow from the index, so an entry that lands in the wrong
    // place shows up. With at most 45 scan entries the RSSI ends at -84, within a signed byte.
    for (int i = 0; i < entries; ++i) {
        const SimAddress a = simAddress(std::uint32_t(10000000 + i), "ABC", 1, 7);
        if (rsl) {
            SimScanEntry e;
            e.address = a;
            e.rssi = std::int8_t(-40 - i);
            e.encrypted = i % 3 == 0;
            g.radioScanList.push_back(e);
        } else {
            SimWhitelistEntry e;
            e.address = a;
            e.hasKey = i % 2 == 1;
            g.whitelist.push_back(e);
        }
    }
    l.sim.addGateway(g);

    // Rounds up to whole pages: 45 entries give (45 + 19) / 20 = 3, 40 whitelist entries (40 + 17)
    // / 18 = 3. The max turns an empty list into one page.
    const int per = rsl ? 20 : 18;
    const int pages = std::max(1, (entries + per - 1) / per);
    auto expectedPage = [&](int p) {
        // Page 1 of 45 has first = 20 and k = 20 and runs from entry 39 down to 20. Each block
        // starts with page index and count, so its length is 2 + 8 * 20 = 162 for the addresses
        // and 22 for the others. The whitelist has two blocks, addresses and key flags; the scan
        // list adds a third for encryption.
        const int first = p * per, k = std::min(per, entries - first);
        Bytes addresses{std::uint8_t(p), std::uint8_t(k)}, second = addresses, third = addresses;
        for (int i = first + k - 1; i >= first; --i) {  // highest slot first
            const Bytes ab = addressBytes(simAddress(std::uint32_t(10000000 + i), "ABC", 1, 7));
            addresses.insert(addresses.end(), ab.begin(), ab.end());
            second.push_back(rsl ? std::uint8_t(-40 - i) : std::uint8_t(i % 2));
            third.push_back(i % 3 == 0);
        }
        Bytes r = cat({0x0D, 0x79, std::uint8_t(addresses.size())}, addresses);
        r = cat(r, cat({0x0D, 0xFD, 0x71, std::uint8_t(second.size())}, second));
        if (rsl)
            r = cat(r, cat({0x0D, 0xFD, 0x3A, std::uint8_t(third.size())}, third));
        // 0x1F at the end says that more follows. The last page must not carry it, or a master
        // would go on asking and get the state records instead.
        if (p < pages - 1)
            r.push_back(0x1F);
        return r;
    };

    QCOMPARE(l.xfer(selection("1234567858450136")), Bytes{0xE5});
    QCOMPARE(l.xfer(command(rsl ? 0x10 : 0x30)), Bytes{0xE5});
    // The bit is ORed into 0x5B, so the requests alternate between 0x7B and 0x5B. The gateway
    // turns the page when the bit changes and repeats it when the bit stays, so a master can ask
    // again for a lost reply without skipping a page.
    std::uint8_t fcb = 0x20;
    for (int p = 0; p < pages; ++p) {
        const Bytes page = l.xfer(shortFrame(0x5B | fcb, 0xFD));
        QVERIFY(validLongFrame(page));
        QCOMPARE(recordsOf(page), expectedPage(p));
        // Same FCB again: a retry, the same page.
        QCOMPARE(recordsOf(l.xfer(shortFrame(0x5B | fcb, 0xFD))), expectedPage(p));
        fcb ^= 0x20;
    }
    // Toggled after the last page: the state again.
    const Bytes after = l.xfer(shortFrame(0x5B | fcb, 0xFD));
    QCOMPARE(recordsOf(after),
             stateRecords(6, rsl ? entries : 0, rsl ? 0 : entries, "1.10.0", false, false));
}

void TestSimLine::firstRequestIsPageZero_data()
{
    // Three ways to start the page count over. The selection and SND_NKE rows also show that the
    // chosen list survives the reset, since page 0 of the same list is expected afterwards.
    QTest::addColumn<Bytes>("reset");
    QTest::newRow("selection") << selection("1234567858450136");
    QTest::newRow("SND_NKE to the gateway") << shortFrame(0x40, 0x09);
    QTest::newRow("command") << command(0x10, 0, 0x09);
}

void TestSimLine::firstRequestIsPageZero()
{
    QFETCH(Bytes, reset);
    Line l;
    REQUIRE_LINE(l);
    SimGateway g = gateway(kGw1, 9);
    // Thirty entries make two pages, 20 and 10, so there is a page 1 to come back from.
    g.radioScanList.resize(30);
    for (int i = 0; i < 30; ++i)
        g.radioScanList[std::size_t(i)].address = simAddress(std::uint32_t(20000000 + i), "ABC", 1, 7);
    l.sim.addGateway(g);

    QCOMPARE(l.xfer(command(0x10, 0, 9)), Bytes{0xE5});
    const Bytes p0 = recordsOf(l.xfer(shortFrame(0x7B, 9)));
    const Bytes p1 = recordsOf(l.xfer(shortFrame(0x5B, 9)));
    // The first record begins with 0D 79 and its length, so the page index is the fourth byte.
    // at() throws if the reply was too short.
    QCOMPARE(p0.at(3), std::uint8_t(0));  // page index
    QCOMPARE(p1.at(3), std::uint8_t(1));
    QCOMPARE(l.xfer(reset), Bytes{0xE5});
    // Same FCB as the last request, yet page 0: the first request after a reset.
    QCOMPARE(recordsOf(l.xfer(shortFrame(0x5B, 9))), p0);
}

void TestSimLine::whitelistEditing()
{
    Line l;
    REQUIRE_LINE(l);
    l.sim.addGateway(gateway(kGw1));
    auto addr = [](int i) { return simAddress(std::uint32_t(30000000 + i), "ABC", 1, 7); };
    // Takes a fresh snapshot of the model on each call, reduced to address and key flag. The
    // acknowledgement says nothing about whether a command took effect, so the tests look here
    // after it.
    auto listed = [&]() {
        std::vector<std::pair<SimAddress, bool>> out;
        const auto g = l.sim.gateway(kGw1);
        for (const auto &w : g->whitelist)
            out.push_back({w.address, w.hasKey});
        return out;
    };
    std::array<std::uint8_t, 16> key{};
    for (int i = 0; i < 16; ++i)
        key[std::size_t(i)] = std::uint8_t(0xA0 + i);

    QCOMPARE(l.xfer(selection("1234567858450136")), Bytes{0xE5});
    // Every well-formed command is acknowledged, applied or not.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(l.xfer(addEntry(8 + i, addr(i))), Bytes{0xE5});
    QCOMPARE(l.xfer(addEntry(12, addr(9))), Bytes{0xE5});   // beyond entries + 8: ignored
    QCOMPARE(l.xfer(setKey(14, key)), Bytes{0xE5});         // empty slot: ignored
    QCOMPARE(l.xfer(setKey(10, key)), Bytes{0xE5});
    QCOMPARE(l.xfer(setKey(9, key)), Bytes{0xE5});
    using S = std::vector<std::pair<SimAddress, bool>>;
    QCOMPARE(listed(), (S{{addr(0), false}, {addr(1), true}, {addr(2), true}}));

    // Delete slot 8: the highest slot's entry moves into it, key and all.
    QCOMPARE(l.xfer(deleteEntry(8)), Bytes{0xE5});
    // Of slots 8 to 10 the last, addr(2), takes the freed place, so the order changes and a master
    // must not go on using old slot numbers. The extra parentheses keep the commas inside the
    // braces from splitting the macro's arguments.
    QCOMPARE(listed(), (S{{addr(2), true}, {addr(1), true}}));
    QCOMPARE(l.sim.gateway(kGw1)->whitelist[0].key, key);
    // Deleting the highest slot just shortens the list; an empty slot is ignored.
    QCOMPARE(l.xfer(deleteEntry(9)), Bytes{0xE5});
    QCOMPARE(l.xfer(deleteEntry(20)), Bytes{0xE5});
    QCOMPARE(listed(), (S{{addr(2), true}}));
    // Replacing an entry drops its key.
    QCOMPARE(l.xfer(addEntry(8, addr(5))), Bytes{0xE5});
    QCOMPARE(listed(), (S{{addr(5), false}}));

    // The readout shows the key flags where the entries are.
    QCOMPARE(l.xfer(addEntry(9, addr(6))), Bytes{0xE5});
    QCOMPARE(l.xfer(setKey(9, key)), Bytes{0xE5});
    QCOMPARE(l.xfer(command(0x30)), Bytes{0xE5});
    const Bytes wl = recordsOf(l.xfer(shortFrame(0x7B, 0xFD)));
    // The address block is 18 bytes long: page 0, count 2 and two addresses of 8. Slot 9 comes
    // first as the higher one, so the flags read 1 for addr(6), which was given a key, then 0 for
    // addr(5).
    QCOMPARE(wl, cat(cat({0x0D, 0x79, 18, 0, 2}, cat(addressBytes(addr(6)), addressBytes(addr(5)))),
                     {0x0D, 0xFD, 0x71, 4, 0, 2, 1, 0}));

    // A full list of 63 ignores further appends but still takes replacements.
    QVERIFY(l.sim.updateGateway(kGw1, [&](SimGateway &g) {
        while (g.whitelist.size() < 63) {
            SimWhitelistEntry w;
            w.address = addr(int(100 + g.whitelist.size()));
            g.whitelist.push_back(w);
        }
    }));
    QCOMPARE(l.xfer(addEntry(71, addr(7))), Bytes{0xE5});
    QCOMPARE(l.sim.gateway(kGw1)->whitelist.size(), std::size_t(63));
    QCOMPARE(l.xfer(addEntry(70, addr(7))), Bytes{0xE5});
    QCOMPARE(l.sim.gateway(kGw1)->whitelist.back().address, addr(7));

    // Deleting the whole whitelist takes the keys with it.
    QCOMPARE(l.xfer(command(0x40)), Bytes{0xE5});
    QVERIFY(l.sim.gateway(kGw1)->whitelist.empty());
}

void TestSimLine::gatewaySettings()
{
    Line l;
    REQUIRE_LINE(l);
    l.sim.addGateway(gateway(kGw1, 0, "1.5.1", SimMode::S));
    l.sim.addGateway(gateway(kGw2, 0, "1.4.0", SimMode::S));
    // One frame carries all three settings, each as its own record, with 0x0C for on and 0x0D for
    // off. The tests use this to show that a record which is not accepted does not hold back those
    // after it.
    auto configure = [](std::uint8_t mode, bool rssi, bool age) {
        return longFrame(0x53, 0xFD, 0x51,
                         cat(modeRecord(mode), {0x00, 0xFD, 0xF1, std::uint8_t(rssi ? 0x0C : 0x0D), 0x00, 0xF4,
                                                std::uint8_t(age ? 0x0C : 0x0D)}));
    };
    QCOMPARE(l.xfer(selection("1234567858450136")), Bytes{0xE5});
    QCOMPARE(l.xfer(configure(5, true, false)), Bytes{0xE5});
    auto g = l.sim.gateway(kGw1);
    QCOMPARE(g->mode, SimMode::C);
    QVERIFY(g->rssiActive);
    QVERIFY(!g->ageActive);
    // Mode code 4 leaves the gateway on C, yet RSSI goes off and age comes on from the same frame.
    QCOMPARE(l.xfer(configure(4, false, true)), Bytes{0xE5});  // unknown mode code: ignored
    g = l.sim.gateway(kGw1);
    QCOMPARE(g->mode, SimMode::C);
    QVERIFY(!g->rssiActive);
    QVERIFY(g->ageActive);
    // Primary address record.
    QCOMPARE(l.xfer(longFrame(0x73, 0xFD, 0x51, {0x01, 0x7A, 42})), Bytes{0xE5});
    QCOMPARE(l.sim.gateway(kGw1)->primaryAddress, 42);
    QCOMPARE(l.xfer(shortFrame(0x40, 42)), Bytes{0xE5});

    // Below 1.5.0 the RSSI and age records are ignored, the mode is not.
    QCOMPARE(l.xfer(selection("1234567958450236")), Bytes{0xE5});
    QCOMPARE(l.xfer(configure(6, true, true)), Bytes{0xE5});
    g = l.sim.gateway(kGw2);
    QCOMPARE(g->mode, SimMode::CT);
    QVERIFY(!g->rssiActive);
    QVERIFY(!g->ageActive);
}

// ---- meters through their gateway ---------------------------------------------------------

void TestSimLine::meterReading_data()
{
    // The reply is the reading when it was sent in plain or the slot's key opens it, the encrypted
    // container otherwise, and a bare header before the first telegram. The RSSI and age records
    // depend on three things together: the flag, firmware from 1.5.0, and a telegram having been
    // received.
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<int>("slotKey");  // 0 none, 1 right, 2 wrong
    QTest::addColumn<bool>("heard");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<bool>("reporting");
    QTest::addColumn<QString>("expect");  // data, container, nothing
    QTest::newRow("plain") << false << 0 << true << "1.10.0" << false << "data";
    QTest::newRow("encrypted, right key") << true << 1 << true << "1.10.0" << false << "data";
    QTest::newRow("encrypted, no key") << true << 0 << true << "1.10.0" << false << "container";
    QTest::newRow("encrypted, wrong key") << true << 2 << true << "1.10.0" << false << "container";
    QTest::newRow("nothing received yet") << false << 0 << false << "1.10.0" << true << "nothing";
    QTest::newRow("plain with RSSI and age") << false << 0 << true << "1.5.0" << true << "data";
    QTest::newRow("container with RSSI and age") << true << 2 << true << "1.5.0" << true << "container";
    QTest::newRow("old firmware never adds them") << false << 0 << true << "1.4.0" << true << "data";
}

void TestSimLine::meterReading()
{
    QFETCH(bool, encrypted);
    QFETCH(int, slotKey);
    QFETCH(bool, heard);
    QFETCH(QString, firmware);
    QFETCH(bool, reporting);
    QFETCH(QString, expect);
    Line l;
    REQUIRE_LINE(l);
    // The telegram comes at 10 seconds, so advancing to 15 has it received five seconds ago, and
    // stopping at 5 leaves the gateway with nothing. The slot's key bytes are filled in even for
    // slotKey 0, where hasKey is false.
    SimMeter m = meter(44556677, SimMode::T, 10, 100);
    m.encrypted = encrypted;
    m.key.fill(0x11);
    SimGateway g = gateway(kGw1, 0, firmware.toStdString());
    g.rssiActive = g.ageActive = reporting;
    SimWhitelistEntry w;
    w.address = m.address;
    w.hasKey = slotKey != 0;
    w.key.fill(slotKey == 1 ? 0x11 : 0x22);
    g.whitelist.push_back(w);
    l.sim.addGateway(g);
    l.sim.addMeter(m);
    l.sim.addLink({m.address, kGw1, -70});
    l.sim.advanceTime(heard ? 15 : 5);  // telegram at 10 s: age 5

    QCOMPARE(l.xfer(selection("44556677FFFFFFFF", 0x73)), Bytes{0xE5});
    const Bytes r = l.xfer(shortFrame(0x7B, 0xFD));
    QVERIFY(validLongFrame(r));
    QCOMPARE(Bytes(r.begin() + 7, r.begin() + 15), addressBytes(m.address));  // the meter's own header
    Bytes rec = recordsOf(r);
    const bool adds = reporting && firmware != "1.4.0" && heard;
    if (adds) {
        QVERIFY(rec.size() >= 8);
        // The two added records are always the last eight bytes: four for RSSI, four for the age
        // with its two-byte value 5. The RSSI may be up to 3 either side of the link's -70. They
        // are cut off so that the rest can be compared in the same way with and without them.
        const Bytes tail(rec.end() - 8, rec.end());
        QCOMPARE(Bytes(tail.begin(), tail.begin() + 3), (Bytes{0x01, 0xFD, 0x71}));
        QVERIFY(std::int8_t(tail[3]) >= -73 && std::int8_t(tail[3]) <= -67);
        QCOMPARE(Bytes(tail.begin() + 4, tail.end()), (Bytes{0x02, 0x74, 5, 0}));
        rec.resize(rec.size() - 8);
    }
    if (expect == "data") {
        QCOMPARE(rec, m.records);
    } else if (expect == "container") {
        QVERIFY(rec.size() > 4);
        // The container is one record with a length byte after its three header bytes, so the
        // length plus 4 must be all there is.
        QCOMPARE(Bytes(rec.begin(), rec.begin() + 3), (Bytes{0x0D, 0xFD, 0x3B}));
        QCOMPARE(std::size_t(rec[3]) + 4, rec.size());
        // The meter's own telegram: its records, encrypted with its key, which opens it; the
        // slot's wrong key does not.
        Bytes plain;
        QCOMPARE(openReply(r, 0x11, &plain), MbusDecryptResult::Opened);
        // Two fillers, the ten record bytes and four more fillers make 16 bytes, one cipher block.
        // The two 2F at the start are how a right key is told from a wrong one: under 0x22 the
        // block does not begin with them.
        Bytes expected{0x2F, 0x2F};
        expected.insert(expected.end(), m.records.begin(), m.records.end());
        expected.resize(16, 0x2F);
        QCOMPARE(Bytes(plain.begin(), plain.begin() + 16), expected);
        QCOMPARE(openReply(r, 0x22), MbusDecryptResult::NoFillerStart);
    } else {
        // The reply is still a valid frame with the meter's address; it just holds no records.
        QVERIFY(rec.empty());
    }
}

void TestSimLine::containerFollowsTheAccessNumber()
{
    Line l;
    REQUIRE_LINE(l);
    SimMeter m = meter(44556677, SimMode::T, 10, 100);
    m.encrypted = true;
    m.key.fill(0x11);
    // The whitelist entry has no key, so the gateway hands on the container as received and the
    // test can open it itself.
    SimGateway g = gateway(kGw1);
    SimWhitelistEntry w;
    w.address = m.address;
    g.whitelist.push_back(w);
    l.sim.addGateway(g);
    l.sim.addMeter(m);
    l.sim.addLink({m.address, kGw1, -70});
    std::vector<Bytes> replies;
    for (int telegram = 0; telegram < 3; ++telegram) {
        // Time goes to 100, 200 and 300 while the meter sends at 10, 110 and 210, so there is
        // exactly one new telegram between two readings. The access numbers 1, 2 and 3 count these
        // telegrams.
        l.sim.advanceTime(100); // one telegram each
        QCOMPARE(l.xfer(selection("44556677FFFFFFFF", 0x73)), Bytes{0xE5});
        replies.push_back(l.xfer(shortFrame(0x7B, 0xFD)));
        QVERIFY(validLongFrame(replies.back()));
    }
    for (std::size_t i = 0; i < replies.size(); ++i) {
        QCOMPARE(int(replies[i][15]), int(i) + 1); // the header's access number
        QCOMPARE(openReply(replies[i], 0x11), MbusDecryptResult::Opened);
    }
    // The same records under another access number are other ciphertext.
    QVERIFY(recordsOf(replies[0]) != recordsOf(replies[1]));
}

void TestSimLine::meterPrimaryAddress()
{
    Line l;
    REQUIRE_LINE(l);
    const SimMeter m = meter(44556677);
    SimGateway g = gateway(kGw1, 3);
    SimWhitelistEntry w;
    w.address = m.address;
    g.whitelist.push_back(w);
    l.sim.addGateway(g);
    l.sim.addMeter(m);
    l.sim.addLink({m.address, kGw1, -70});
    l.sim.advanceTime(20);
    QCOMPARE(l.xfer(selection("44556677FFFFFFFF")), Bytes{0xE5});
    // The record that moves a gateway's own address in gatewaySettings changes the whitelist entry
    // here, because this time it is the meter that is selected. The meter then answers on 17
    // directly, without a selection.
    QCOMPARE(l.xfer(longFrame(0x73, 0xFD, 0x51, {0x01, 0x7A, 17})), Bytes{0xE5});
    QCOMPARE(l.sim.gateway(kGw1)->whitelist[0].primaryAddress, 17);
    QCOMPARE(l.sim.gateway(kGw1)->primaryAddress, 3);  // the gateway keeps its own
    const Bytes r = l.xfer(shortFrame(0x7B, 17));
    QVERIFY(validLongFrame(r));
    QCOMPARE(Bytes(r.begin() + 7, r.begin() + 15), addressBytes(m.address));
}

// ---- radio --------------------------------------------------------------------------------

void TestSimLine::modeDependentHearing_data()
{
    // The combined mode takes in T and C but not S; the three single modes hear their own kind
    // alone.
    QTest::addColumn<SimMode>("gatewayMode");
    QTest::addColumn<QString>("heard");  // which of the S, T, C meters
    QTest::newRow("S") << SimMode::S << "S";
    QTest::newRow("T") << SimMode::T << "T";
    QTest::newRow("C") << SimMode::C << "C";
    QTest::newRow("C&T") << SimMode::CT << "TC";
}

void TestSimLine::modeDependentHearing()
{
    QFETCH(SimMode, gatewayMode);
    QFETCH(QString, heard);
    // No pseudo-terminal is needed: the model is driven by advanceTime, and start is never called.
    SimLine line;
    line.addGateway(gateway(kGw1, 0, "1.10.0", gatewayMode));
    const std::pair<char, SimMode> modes[] = {{'S', SimMode::S}, {'T', SimMode::T}, {'C', SimMode::C}};
    std::uint32_t id = 1;
    // All three transmit at 5 seconds and next at 65, so by 61 there has been one telegram from
    // each. The expected letters are in the order the meters were added.
    for (const auto &mm : modes) {
        const SimMeter m = meter(id++, mm.second, 5, 60);
        line.addMeter(m);
        line.addLink({m.address, kGw1, -60});
    }
    // Has mode T and would add one more letter to the result if a missing link did not keep it
    // out.
    const SimMeter unlinked = meter(id, SimMode::T, 5, 60);  // in no gateway's range
    line.addMeter(unlinked);
    line.advanceTime(61);
    QString got;
    const auto g = line.gateway(kGw1);
    for (const auto &e : g->radioScanList)
        for (const auto &m : line.meters())
            if (m.address == e.address)
                got += m.mode == SimMode::S ? 'S' : m.mode == SimMode::T ? 'T' : 'C';
    QCOMPARE(got, heard);
}

void TestSimLine::radioScanListOrderRefillAndAge()
{
    Line l;
    REQUIRE_LINE(l);
    l.sim.addGateway(gateway(kGw1));
    // The phases are chosen against the order of adding: b sends at 10, c at 20 and a at 30, so
    // the list must read b, c, a. A later telegram updates the entry without moving it or adding
    // another.
    SimMeter a = meter(1, SimMode::T, 30, 100), b = meter(2, SimMode::C, 10, 100), c = meter(3, SimMode::T, 20, 100);
    c.encrypted = true;
    for (const auto &m : {a, b, c}) {
        l.sim.addMeter(m);
        // The lowest four bits of the address are the last id digit, so the links get -60, -70 and
        // -80, far enough apart that the spread of 3 cannot mix them up.
        l.sim.addLink({m.address, kGw1, -50 - int(m.address & 0xF) * 10});
    }
    l.sim.advanceTime(250);  // two or three telegrams each; order of the first ones counts
    auto rsl = l.sim.gateway(kGw1)->radioScanList;
    QCOMPARE(rsl.size(), std::size_t(3));
    QCOMPARE(rsl[0].address, b.address);
    QCOMPARE(rsl[1].address, c.address);
    QCOMPARE(rsl[2].address, a.address);
    QVERIFY(rsl[1].encrypted && !rsl[0].encrypted);
    for (const auto &e : rsl) {
        const int base = -50 - int(e.address & 0xF) * 10;
        QVERIFY2(e.rssi >= base - 3 && e.rssi <= base + 3, "RSSI within a few dBm of the link's");
    }

    // Deleting the list over the wire empties it; it refills as the meters transmit again.
    QCOMPARE(l.xfer(selection("1234567858450136")), Bytes{0xE5});
    QCOMPARE(l.xfer(command(0x20)), Bytes{0xE5});
    QVERIFY(l.sim.gateway(kGw1)->radioScanList.empty());
    l.sim.advanceTime(75);  // 325: meter a (phase 30) sent at 330 not yet; b at 310, c at 320
    rsl = l.sim.gateway(kGw1)->radioScanList;
    QCOMPARE(rsl.size(), std::size_t(2));
    QCOMPARE(rsl[0].address, b.address);

    // Meter information counts the age up from the last telegram.
    QVERIFY(l.sim.updateGateway(kGw1, [&](SimGateway &g) {
        SimWhitelistEntry w;
        w.address = c.address;
        g.whitelist.push_back(w);
    }));
    l.sim.advanceTime(5);   // 330: a sends; c last sent at 320 but was whitelisted after it
    l.sim.advanceTime(95);  // 425: c sent at 420
    QCOMPARE(l.xfer(command(0x50, 8)), Bytes{0xE5});
    // Four bytes of RSSI record and four of age record. They are given although this gateway has
    // neither reporting flag set: asked for by command, the information does not depend on them.
    Bytes info = recordsOf(l.xfer(shortFrame(0x7B, 0xFD)));
    QCOMPARE(info.size(), std::size_t(8));
    QCOMPARE(Bytes(info.begin() + 4, info.end()), (Bytes{0x02, 0x74, 5, 0}));
    // The clock stands at 485.5 and the last telegram at 420, which is 65.5 seconds. The age is in
    // whole seconds, rounded down to 65.
    l.sim.advanceTime(60.5);  // no telegram of c until 520: age 65
    QCOMPARE(l.xfer(command(0x50, 8)), Bytes{0xE5});
    info = recordsOf(l.xfer(shortFrame(0x7B, 0xFD)));
    QCOMPARE(Bytes(info.begin() + 4, info.end()), (Bytes{0x02, 0x74, 65, 0}));
    // An empty slot answers with the header alone.
    QCOMPARE(l.xfer(command(0x50, 9)), Bytes{0xE5});
    QVERIFY(recordsOf(l.xfer(shortFrame(0x7B, 0xFD))).empty());
}

void TestSimLine::installationMode()
{
    Line l;
    REQUIRE_LINE(l);
    l.sim.addGateway(gateway(kGw1, 0, "1.10.0", SimMode::T));
    // Their first regular telegram would come at 3000 seconds, while the whole test covers 620. If
    // one of them shows up in the list, installation mode made it transmit.
    const SimMeter slowT = meter(1, SimMode::T, 3000, 3600), slowC = meter(2, SimMode::C, 3000, 3600);
    for (const auto &m : {slowT, slowC}) {
        l.sim.addMeter(m);
        l.sim.addLink({m.address, kGw1, -60});
    }
    l.sim.advanceTime(10);
    QVERIFY(l.sim.gateway(kGw1)->radioScanList.empty());
    QCOMPARE(l.xfer(selection("1234567858450136")), Bytes{0xE5});
    QCOMPARE(l.xfer(command(0x60)), Bytes{0xE5});
    QVERIFY(l.sim.gateway(kGw1)->installationMode);
    l.sim.advanceTime(5);
    const auto rsl = l.sim.gateway(kGw1)->radioScanList;
    QCOMPARE(rsl.size(), std::size_t(1));  // every meter in range that its mode hears
    QCOMPARE(rsl[0].address, slowT.address);

    // Switched on from outside it works the same; it ends after ten minutes.
    QVERIFY(l.sim.updateGateway(kGw1, [](SimGateway &g) {
        g.radioScanList.clear();
        g.mode = SimMode::C;
        g.installationMode = false;
    }));
    QVERIFY(l.sim.updateGateway(kGw1, [](SimGateway &g) { g.installationMode = true; }));
    l.sim.advanceTime(5);
    QCOMPARE(l.sim.gateway(kGw1)->radioScanList.size(), std::size_t(1));
    QCOMPARE(l.sim.gateway(kGw1)->radioScanList[0].address, slowC.address);
    // Together with the five seconds before it this is 605 since switching on, just past the ten
    // minutes.
    l.sim.advanceTime(600);
    QVERIFY(!l.sim.gateway(kGw1)->installationMode);
}

void TestSimLine::realTimeClock()
{
    // Served lines: one follows the wall clock, the other's time stands still for the tests.
    Line people, tests;
    REQUIRE_LINE(people);
    REQUIRE_LINE(tests);
    // Due after 0.2 seconds of real time. The check polls for up to ten seconds, so a busy machine
    // does not make it fail.
    const SimMeter m = meter(5, SimMode::T, 0.2, 100);
    people.sim.addGateway(gateway(kGw1));
    people.sim.addMeter(m);
    people.sim.addLink({m.address, kGw1, -60});
    people.sim.setRealTime(true);
    QTRY_VERIFY_WITH_TIMEOUT(people.sim.gateway(kGw1)->radioScanList.size() == 1, 10000);
    QVERIFY(people.sim.now() >= 0.2);
    QCOMPARE(tests.sim.now(), 0.0);
}

// ---- failures -----------------------------------------------------------------------------

void TestSimLine::failureNoAnswerAndDropAck()
{
    Line l;
    REQUIRE_LINE(l);
    l.sim.addGateway(gateway(kGw1, 5));
    SimFailure f;
    f.kind = SimFailureKind::NoAnswer;
    QVERIFY(l.sim.setDeviceFailure("12345678", f));
    QVERIFY(l.silentOn(shortFrame(0x40, 5)));
    // The two kinds differ in what they swallow. NoAnswer hides acknowledgements and data alike,
    // DropAck the E5 only. Under both the command still takes effect, which is the case where a
    // master repeats something already done. The address is 6 from here on.
    QVERIFY(l.silentOn(longFrame(0x73, 5, 0x51, {0x01, 0x7A, 6})));  // carried out, unanswered
    QCOMPARE(l.sim.gateway(kGw1)->primaryAddress, 6);

    f.kind = SimFailureKind::DropAck;
    l.sim.setDeviceFailure(kGw1, f);
    QVERIFY(l.silentOn(longFrame(0x53, 6, 0x51, modeRecord(1))));
    QCOMPARE(l.sim.gateway(kGw1)->mode, SimMode::S);
    const Bytes r = l.xfer(shortFrame(0x7B, 6));  // data replies still come
    QVERIFY(validLongFrame(r));

    l.sim.clearFailures();
    QCOMPARE(l.xfer(shortFrame(0x40, 6)), Bytes{0xE5});
}

void TestSimLine::failureGarbled()
{
    Line l;
    REQUIRE_LINE(l);
    l.sim.addGateway(gateway(kGw1, 5));
    SimFailure f;
    f.kind = SimFailureKind::Garbled;
    // Set on the line, so it touches every device on it, the sentinel included. The answers are
    // therefore looked at directly and not through silentOn.
    l.sim.setLineFailure(f);
    const Bytes ack = l.xfer(shortFrame(0x40, 5));
    QCOMPARE(ack.size(), std::size_t(1));
    QVERIFY(ack[0] != 0xE5);
    const Bytes r = l.xfer(shortFrame(0x7B, 5));
    QVERIFY(r.size() > 20);
    QCOMPARE(std::size_t(r[1]) + 6, r.size());  // frame shape intact ...
    QVERIFY(!validLongFrame(r));                  // ... checksum spoilt
}

void TestSimLine::failureNthTryAndDead()
{
    Line l;
    REQUIRE_LINE(l);
    l.sim.addGateway(gateway(kGw1, 5));
    SimFailure f;
    f.kind = SimFailureKind::NthTry;
    // The first two tries go unheard and the third is carried out and answered. The pings that
    // silentOn sends in between are for another device and do not disturb the count.
    f.nth = 3;
    l.sim.setDeviceFailure(kGw1, f);
    const Bytes mode = longFrame(0x53, 5, 0x51, modeRecord(5));
    QVERIFY(l.silentOn(mode));
    QVERIFY(l.silentOn(mode));
    QCOMPARE(l.sim.gateway(kGw1)->mode, SimMode::CT);  // not heard yet
    QCOMPARE(l.xfer(mode), Bytes{0xE5});
    QCOMPARE(l.sim.gateway(kGw1)->mode, SimMode::C);
    // A different frame starts counting again.
    QVERIFY(l.silentOn(shortFrame(0x40, 5)));

    // A dead gateway, unlike one with NoAnswer, does not carry out commands either: the mode stays
    // C although 3 was sent. Its radio is off as well, as the meter sends at 5 and 65 within the
    // 120 seconds and leaves no entry.
    f.kind = SimFailureKind::Dead;
    l.sim.setDeviceFailure(kGw1, f);
    const SimMeter m = meter(7, SimMode::C, 5, 60);
    l.sim.addMeter(m);
    l.sim.addLink({m.address, kGw1, -60});
    QVERIFY(l.silentOn(longFrame(0x53, 5, 0x51, modeRecord(3))));
    QVERIFY(l.silentOn(selection("1234567858450136")));
    QCOMPARE(l.sim.gateway(kGw1)->mode, SimMode::C);
    l.sim.advanceTime(120);
    QVERIFY(l.sim.gateway(kGw1)->radioScanList.empty());  // hears nothing either
}

void TestSimLine::failureLate()
{
    Line l;
    REQUIRE_LINE(l);
    l.sim.addGateway(gateway(kGw1, 5));
    // Sets the delay used by failures that bring none of their own. The read limit of 5000 ms has
    // to be well above it. The timer starts before the ping is sent, so the time measured cannot
    // come out shorter than the delay.
    l.sim.setLateAnswerMs(450);
    SimFailure f;
    f.kind = SimFailureKind::Late;
    l.sim.setDeviceFailure(kGw1, f);
    QElapsedTimer t;
    t.start();
    const Bytes ack = l.xfer(shortFrame(0x40, 5), 5000);
    const qint64 elapsed = t.elapsed();
    QCOMPARE(ack, Bytes{0xE5});
    QVERIFY2(elapsed >= 450, "a late answer comes after the master's 300 ms read timeout");
    f.lateMs = 320;  // a device's own delay
    l.sim.setDeviceFailure(kGw1, f);
    t.restart();
    QCOMPARE(l.xfer(shortFrame(0x40, 5), 5000), Bytes{0xE5});
    QVERIFY(t.elapsed() >= 320);
}

void TestSimLine::failureNoise()
{
    Line l;
    REQUIRE_LINE(l);
    l.sim.addGateway(gateway(kGw1, 5));
    SimFailure f;
    std::string mask;
    std::string error;
    QVERIFY(simParseFailure("noise", f, mask, error));
    QVERIFY(f.kind == SimFailureKind::Noise);
    l.sim.setLineFailure(f);
    // Bytes keep coming without anything being sent, for as long as the failure lasts.
    for (int burst = 0; burst < 5; ++burst) {
        QVERIFY(l.port->readable(200));
        QVERIFY(!l.port->readAnswer(50).empty());
    }
    // Bytes sent before the failure was cleared may still be waiting. They are read away until the
    // line has been quiet for 50 ms; after that, 300 ms of silence shows that the noise has
    // stopped.
    l.sim.clearFailures();
    QTest::qWait(50);
    while (l.port->readable(50))
        l.port->readAnswer(50);
    QVERIFY(!l.port->readable(300));
    QCOMPARE(l.xfer(shortFrame(0x40, 5)), Bytes{0xE5});
}

void TestSimLine::failuresDeterministicWithSeed()
{
    // A lambda that returns a value cannot use the Qt check macros. A line that fails to open ends
    // the loop instead and gives a short pattern, which the check for 24 letters catches. Each run
    // builds a new line, so that nothing but the seed decides the pattern.
    auto run = [](std::uint64_t seed) {
        Line l;
        l.sim.addGateway(gateway(kGw1, 5));
        l.sim.setSeed(seed);
        SimFailure f;
        f.kind = SimFailureKind::Garbled;
        f.probability = 0.5;
        l.sim.setDeviceFailure(kGw1, f);
        QString pattern;
        for (int i = 0; i < 24 && l.ok(); ++i)
            pattern += l.xfer(shortFrame(0x40, 5)) == Bytes{0xE5} ? 'a' : 'g';
        return pattern;
    };
    const QString first = run(7);
    QCOMPARE(first.size(), 24);
    QVERIFY2(first.contains('a') && first.contains('g'), qPrintable(first));
    QCOMPARE(run(7), first);
    QVERIFY(run(8) != first);
}

// ---- framing and conformance --------------------------------------------------------------

void TestSimLine::frameSplittingAndResync()
{
    Line l;
    REQUIRE_LINE(l);
    l.sim.addGateway(gateway(kGw1, 5));
    // Garbage, a ping and a request in one write: both frames are answered in order.
    const Bytes garbage{0x00, 0x68, 0x03, 0x99, 0x16};
    Bytes burst = cat(garbage, shortFrame(0x40, 5));
    burst = cat(burst, shortFrame(0x7B, 5));
    l.port->send(burst);
    QCOMPARE(l.port->readAnswer(), Bytes{0xE5});
    QVERIFY(validLongFrame(l.port->readAnswer()));
    Bytes dropped;
    for (const auto &e : l.sim.journal())
        if (e.kind == SimJournalEvent::Kind::Garbage)
            dropped = cat(dropped, e.bytes);
    QCOMPARE(dropped, garbage);
    // A frame with a bad checksum is dropped, not answered.
    Bytes bad = shortFrame(0x40, 5);
    // The checksum of 40 05 is 45 and becomes 44.
    bad[3] ^= 1;
    QVERIFY(l.silentOn(bad));
}

void TestSimLine::randomInputNeverStopsTheLine()
{
    Line l;
    REQUIRE_LINE(l);
    l.sim.addGateway(gateway(kGw1, 5));
    QCOMPARE(l.xfer(selection("1234567858450136")), Bytes{0xE5});
    // A small xorshift generator with a fixed start value: the bytes are arbitrary but the same on
    // each run, so a failure can be repeated. The state must not be 0, as it would then stay 0.
    std::uint32_t x = 12345;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return std::uint8_t(x);
    };
    // Well-formed frames with arbitrary command data: each one is acknowledged.
    const std::uint8_t cis[] = {0x50, 0x51, 0x51, 0x51, 0x5C, 0xB8};
    for (int i = 0; i < 300; ++i) {
        Bytes data(next() % 64);
        for (auto &b : data)
            b = next();
        // Purely random data would seldom look like a slot record. On every third round the first
        // two bytes are given the bits that announce further header bytes, so the slot handling
        // gets its share of odd input.
        if (i % 3 == 0 && data.size() > 3) {
            data[0] = std::uint8_t(0x80 | (data[0] & 0x4F));  // slot records with DIFEs
            data[1] |= 0x80;
        }
        const Bytes frame = longFrame(i % 2 ? 0x53 : 0x73, 0xFD, cis[next() % 6], data);
        QCOMPARE(l.xfer(frame), Bytes{0xE5});
    }
    // Noise: dropped, and the line still serves.
    Bytes noise(4000);
    for (auto &b : noise)
        b = next();
    l.port->send(noise);
    // Lone E5 bytes read as acknowledgements and are ignored; everything else is dropped.
    const auto acks = std::size_t(std::count(noise.begin(), noise.end(), 0xE5));
    QVERIFY(l.sim.waitForJournal(
        [&](const std::vector<SimJournalEvent> &j) {
            std::size_t dropped = 0;
            for (const auto &e : j)
                if (e.kind == SimJournalEvent::Kind::Garbage)
                    dropped += e.bytes.size();
            return dropped + acks == noise.size();
        },
        10000));
    // The ping goes to the sentinel and not to address 5, because the random records may have
    // changed the selected gateway's primary address.
    QCOMPARE(l.xfer(shortFrame(0x40, kSentinelPrimary)), Bytes{0xE5});
}

void TestSimLine::conformingMaster_data()
{
    QTest::addColumn<int>("baud");
    QTest::newRow("2400 baud") << 2400;
    QTest::newRow("9600 baud") << 9600;
}

void TestSimLine::conformingMaster()
{
    // A standard master: SND_NKE to FD, probe a mask, read with REQ_UD2 to FD, SND_NKE after.
    QFETCH(int, baud);
    Line l(baud == 2400 ? B2400 : B9600);
    REQUIRE_LINE(l);
    l.sim.setPacing(true);  // at the rate the port was opened with
    l.sim.addGateway(gateway(kGw1, 0));
    l.sim.addGateway(gateway(kGw2, 0));

    QVERIFY(l.silentOn(shortFrame(0x40, 0xFD)));
    QCOMPARE(l.xfer(selection("1234567F5845FF36", 0x53)), Bytes{0xE5});
    QVERIFY(!validLongFrame(l.xfer(shortFrame(0x5B, 0xFD))));  // collision: narrow the mask
    QCOMPARE(l.xfer(selection("123456785845FF36", 0x73)), Bytes{0xE5});
    QElapsedTimer t;
    t.start();
    const Bytes r = l.xfer(shortFrame(0x5B, 0xFD));
    // A character is 11 bits: start, eight data, parity and stop. The reply here is 75 bytes, so
    // 80 characters make 880 bits, 367 ms at 2400 baud and 92 ms at 9600, plus 5 for the answer
    // delay. It is a lower bound, so a slow machine does no harm.
    const double wireMs = (5 + r.size()) * 11 * 1000.0 / baud + 5;  // request, answer delay, reply
    QVERIFY(validLongFrame(r));
    QCOMPARE(Bytes(r.begin() + 7, r.begin() + 15), addressBytes(kGw1));
    QVERIFY2(t.elapsed() >= qint64(wireMs), "paced at 11 bits per character");
    QCOMPARE(l.xfer(shortFrame(0x40, 0xFD)), Bytes{0xE5});
    QVERIFY(l.silentOn(shortFrame(0x7B, 0xFD)));
}

// ---- scenarios and the tool ---------------------------------------------------------------

void TestSimLine::defaultScenario()
{
    SimLine line;
    std::string error;
    QVERIFY2(line.loadDefaultScenario(&error), error.c_str());
    // The macro must be a string literal from the build, as the file name is joined to it by the
    // compiler. The built-in scenario and the shipped file are compared byte for byte, so a change
    // to one has to be made in the other too.
    QFile shipped(TAVELO_SIM_SCENARIOS "/default.json");
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QCOMPARE(QByteArray::fromStdString(SimLine::defaultScenarioJson()), shipped.readAll());

    const auto gws = line.gateways();
    QCOMPARE(gws.size(), std::size_t(3));
    QStringList fws;
    for (const auto &g : gws)
        fws << QString::fromStdString(g.firmware);
    QVERIFY(fws[0] < "1.5.0" && fws[1].startsWith("1.5.") && fws[2].startsWith("1.10."));

    const auto meters = line.meters();
    QVERIFY(meters.size() >= 40 && meters.size() <= 50);
    std::set<int> media, modes;
    for (const auto &m : meters) {
        // The top byte of an address is the medium, the last byte in the order of addressBytes.
        media.insert(int(m.address >> 56));
        modes.insert(int(m.mode));
    }
    QCOMPARE(media, (std::set<int>{0x04, 0x07, 0x08}));
    QCOMPARE(modes.size(), std::size_t(3));

    // Key file: exactly the encrypted meters, with their keys.
    QFile keys(TAVELO_SIM_SCENARIOS "/default-keys.csv");
    QVERIFY(keys.open(QIODevice::ReadOnly | QIODevice::Text));
    std::map<std::string, std::string> keyOf;
    // Rows have three fields, with the id in the second and the key in the third. Rows with
    // another number of fields, such as an empty last line, are passed over. Keys are put in upper
    // case on both sides before they are compared.
    for (const QByteArray &row : keys.readAll().split('\n')) {
        const auto parts = row.trimmed().split(';');
        if (parts.size() == 3)
            keyOf[parts[1].toStdString()] = parts[2].toUpper().toStdString();
    }
    auto hexKey = [](const std::array<std::uint8_t, 16> &k) {
        return QByteArray(reinterpret_cast<const char *>(k.data()), 16).toHex().toUpper().toStdString();
    };
    int encrypted = 0;
    for (const auto &m : meters) {
        if (!m.encrypted)
            continue;
        ++encrypted;
        // An id that the file lacks gives an empty text and fails here. The size comparison after
        // the loop catches the opposite case, keys in the file for which there is no encrypted
        // meter.
        QCOMPARE(keyOf[simIdText(m.address)], hexKey(m.key));
    }
    QVERIFY(encrypted >= 3);
    QCOMPARE(keyOf.size(), std::size_t(encrypted));

    // Some meters already whitelisted, one of them with a wrong key; lists filled by the warm-up.
    int whitelisted = 0, wrongKeys = 0;
    for (const auto &g : gws) {
        QVERIFY(!g.radioScanList.empty());
        for (const auto &w : g.whitelist) {
            ++whitelisted;
            for (const auto &m : meters)
                if (m.address == w.address && m.encrypted && w.hasKey && w.key != m.key)
                    ++wrongKeys;
        }
    }
    QVERIFY(whitelisted >= 3);
    QCOMPARE(wrongKeys, 1);
}

void TestSimLine::badScenario_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("error");
    QTest::newRow("not JSON") << "{" << "not valid JSON";
    QTest::newRow("bad meter mode") << R"({"meters":[{"id":"1","mode":"X"}]})" << "meters[0]";
    QTest::newRow("short key") << R"({"meters":[{"id":"1","encrypted":true,"key":"0011"}]})" << "32 hexadecimal";
    QTest::newRow("id too long") << R"({"gateways":[{"id":"123456789"}]})" << "gateways[0]";
    QTest::newRow("unknown gateway") << R"({"meters":[{"id":"1","heardBy":[{"gateway":"5","rssi":-60}]}]})"
                                     << "no gateway with id 5";
    QTest::newRow("duplicate meter") << R"({"meters":[{"id":"1"},{"id":"1"}]})" << "duplicate";
    // One entry more than a whitelist may hold. The limit is reported even though all the entries
    // name the same id.
    QStringList entries;
    for (int i = 0; i < 64; ++i)
        entries << R"({"id":"2"})";
    QTest::newRow("whitelist of 64") << QString(R"({"gateways":[{"id":"1","whitelist":[%1]}]})").arg(entries.join(','))
                                     << "at most 63";
    QTest::newRow("bad failure") << R"({"failures":["explode"]})" << "unknown failure kind";
    // 2F 2F and 175 bytes of records need a container of 192 bytes, one more than it holds.
    QTest::newRow("encrypted records too long")
        << QString(R"({"meters":[{"id":"1","encrypted":true,"key":"%1","records":"%2"}]})")
               .arg(QString(32, '1'), QString(175 * 2, '0'))
        << "meters[0]: records of an encrypted meter longer than 174 bytes";
}

void TestSimLine::badScenario()
{
    QFETCH(QString, json);
    QFETCH(QString, error);
    SimLine line;
    // The model is given one gateway first. A load that replaced the model before finding the
    // error would not leave exactly this one behind.
    line.addGateway(gateway(kGw1));
    std::string text;
    QVERIFY(!line.loadScenarioJson(json.toStdString(), &text));
    QVERIFY2(QString::fromStdString(text).contains(error), text.c_str());
    QCOMPARE(line.gateways().size(), std::size_t(1));  // model untouched
}

void TestSimLine::failureSpecs_data()
{
    // A specification is a kind followed by options in any order. The device mask comes back as
    // text, either a bare id or a full 16-character mask, and is empty when the failure is meant
    // for the line. In the failing rows kind and mask are not looked at.
    QTest::addColumn<QString>("spec");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("mask");
    QTest::newRow("line") << "noanswer" << true << int(SimFailureKind::NoAnswer) << "";
    QTest::newRow("device with p") << "garbled,device=12345678,p=0.25" << true << int(SimFailureKind::Garbled)
                                   << "12345678";
    QTest::newRow("nth") << "nth,n=3" << true << int(SimFailureKind::NthTry) << "";
    QTest::newRow("late with ms") << "late,ms=900,device=FFFFFFFF5845FF36" << true << int(SimFailureKind::Late)
                                  << "FFFFFFFF5845FF36";
    QTest::newRow("unknown kind") << "boom" << false << 0 << "";
    QTest::newRow("p out of range") << "garbled,p=2" << false << 0 << "";
    QTest::newRow("bad device") << "dead,device=12;rm" << false << 0 << "";
}

void TestSimLine::failureSpecs()
{
    QFETCH(QString, spec);
    QFETCH(bool, ok);
    QFETCH(int, kind);
    QFETCH(QString, mask);
    SimFailure f;
    std::string m, error;
    QCOMPARE(simParseFailure(spec.toStdString(), f, m, error), ok);
    if (!ok) {
        QVERIFY(!error.empty());
        return;
    }
    QCOMPARE(int(f.kind), kind);
    QCOMPARE(QString::fromStdString(m), mask);
}

void TestSimLine::commandLineTool()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("line");
    QProcess tool;
    tool.start(TAVELO_SIM_TOOL, {"--link", link, "--seed", "3"});
    QVERIFY(tool.waitForStarted(5000));
    // The tool prints the path of its link once there is something to connect to, so its first
    // line of output is the signal to go on.
    QVERIFY(tool.waitForReadyRead(10000));
    QCOMPARE(QString::fromUtf8(tool.readLine()).trimmed(), link);
    QVERIFY(QFileInfo(link).isSymLink());
    {
        // The default scenario: gateway on primary address 1 answers; reopening the port works.
        for (int round = 0; round < 2; ++round) {
            Port port(link.toStdString());
            QVERIFY(port.isOpen());
            port.send(shortFrame(0x40, 1));
            QCOMPARE(port.readAnswer(), Bytes{0xE5});
        }
    }
    // Asks the process to end, by SIGTERM on Unix, and expects a tidy exit: code 0 and the link
    // removed.
    tool.terminate();
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitCode(), 0);
    // Both checks are needed. exists follows the link, so it is also false for a link left behind
    // whose target has gone; isSymLink looks at the link itself.
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());

    QProcess bad;
    bad.start(TAVELO_SIM_TOOL, {"--fail", "boom"});
    QVERIFY(bad.waitForFinished(10000));
    // Code 2 marks a command line that was not understood. The text is the same one that
    // badScenario expects for a bad failure in a scenario.
    QCOMPARE(bad.exitCode(), 2);
    QVERIFY(bad.readAllStandardError().contains("unknown failure kind"));
}

// Runs the tests under a QCoreApplication, so no display is needed. The class is defined in this
// source file, so the code moc generates for it has to be included after it.
QTEST_GUILESS_MAIN(TestSimLine)
#include "tst_simline.moc"
