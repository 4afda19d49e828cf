// Serial transport on a pseudo-terminal: the test plays the slave on the master side of the pty.
#include "mbuslink/mbus.h"

#include <QtTest>
#include <chrono>
#include <thread>
#include <atomic>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Doubles as the price of silence: every read that expects -3 waits this long, so it is kept
// short. The tests of a probe's own wait reconnect with other values.
constexpr int kReadTimeoutMs = 100;

// fromHex skips characters that are not hex digits, so the spaces in the frames below are only for
// reading. Neighbouring literals join before the call: "105BFD5816" "1040054516" becomes ten
// bytes.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// The hooks are plain functions without a context pointer, so their record is global. They append,
// and init() empties both arrays, otherwise one data row would compare against the bytes of the
// row before it.
QByteArray g_sent;
QByteArray g_received;

void onSend(mbus_handle*, const unsigned char* buf, size_t len)
{
    g_sent += QByteArray(reinterpret_cast<const char*>(buf), int(len));
}

void onRecv(mbus_handle*, const unsigned char* buf, size_t len)
{
    g_received += QByteArray(reinterpret_cast<const char*>(buf), int(len));
}

// The far end of the line.
class Pty {
public:
    Pty()
    {
        fd = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave side can be opened only after grantpt and unlockpt. ptsname returns a static
        // buffer, so its text is copied at once. If a step fails the name stays empty, ok() is
        // false, and the destructor still closes the descriptor.
        if (fd >= 0 && grantpt(fd) == 0 && unlockpt(fd) == 0)
            name = QByteArray(ptsname(fd));
    }
    ~Pty()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool ok() const { return fd >= 0 && !name.isEmpty(); }
    void write(const QByteArray& bytes) const
    {
        // A failed QCOMPARE marks the test as failed but returns only from this helper, so the
        // calling test runs on.
        QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    }
    // Reads what the library sent, waiting at most timeoutMs for each further byte.
    QByteArray read(int timeoutMs = 200) const
    {
        QByteArray out;
        char buf[512];
        pollfd p{fd, POLLIN, 0};
        // The wait starts afresh after each chunk, so a read ends timeoutMs after the last byte,
        // and expecting nothing costs the full time. A hang-up without data does not set POLLIN
        // and ends the loop too.
        while (::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            out += QByteArray(buf, int(n));
        }
        return out;
    }
    int fd = -1;
    QByteArray name;
};

} // namespace

// Each test function, and each row of a data-driven one, gets its own pty and a connected handle
// from init(). A test puts the slave's bytes on the pty, before or during the library call, then
// compares the return value, the bytes on the line and what the hooks recorded. For reads, 0 is a
// frame, -1 a link that is not open, -2 bytes that make no frame and -3 silence.
class TestMbusSerial : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void lineSettings();
    void sendRequests();
    void receiveFrames_data();
    void receiveFrames();
    void frameInPiecesLeavesNextFrame();
    void answerWaitedForItsOwnTime_data();
    void answerWaitedForItsOwnTime();
    void purgeDrains();
    void purgeGivesUpOnNoise();
    void reconnectDropsWhatCameBefore();
    void selectSecondary_data();
    void selectSecondary();
    void pingWithPurge();
    void openFailures();
    void closedLink();

private:
    Pty* pty = nullptr;
    mbus_handle* handle = nullptr;
};

void TestMbusSerial::init()
{
    pty = new Pty;
    QVERIFY(pty->ok());
    handle = mbus_context_serial(pty->name.constData());
    QVERIFY(handle);
    QCOMPARE(handle->max_data_retry, 3);
    QCOMPARE(handle->max_search_retry, 1);
    mbus_register_send_event(handle, onSend);
    mbus_register_recv_event(handle, onRecv);
    QCOMPARE(mbus_serial_connect_with_timeout(handle, 2400, -1, kReadTimeoutMs, 0, 300, 0), 0);
    // Cleared after connecting, so that only the test's own traffic is counted.
    g_sent.clear();
    g_received.clear();
}

void TestMbusSerial::cleanup()
{
    // The handle goes first, so the library lets go of its side while the pty still exists.
    mbus_context_free(handle);
    handle = nullptr;
    delete pty;
    pty = nullptr;
}

void TestMbusSerial::lineSettings()
{
    // The rate reaches the line. (A Linux pty forces CS8 and drops PARENB whatever the port
    // asks for, so even parity cannot be observed here.)
    const struct { long baud; speed_t speed; } rates[] = {
        {300, B300}, {1200, B1200}, {2400, B2400}, {9600, B9600}, {38400, B38400}};
    for (const auto& r : rates) {
        QCOMPARE(mbus_serial_set_baudrate(handle, r.baud), 0);
        termios t{};
        // On Linux both ends of a pty share one set of line settings, so the master can read what
        // the library set on the slave.
        QCOMPARE(tcgetattr(pty->fd, &t), 0);
        QCOMPARE(cfgetospeed(&t), r.speed);
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(!(t.c_cflag & CSTOPB));
    }
    QCOMPARE(mbus_serial_set_baudrate(handle, 12345), -1);
    QCOMPARE(mbus_serial_set_baudrate(handle, 0), -1);
}

void TestMbusSerial::sendRequests()
{
    QCOMPARE(mbus_send_request_frame(handle, 0xFD), 0);
    // The fourth byte is the sum of control and address, cut to one byte: 5B + FD = 158, which
    // leaves 58. For the ping, 40 + 05 = 45.
    QCOMPARE(pty->read(), hex("105BFD5816"));
    QCOMPARE(mbus_send_ping_frame(handle, 5, 0), 0);
    QCOMPARE(pty->read(), hex("1040054516"));
    QCOMPARE(g_sent, hex("105BFD5816" "1040054516"));

    mbus_frame* f = mbus_frame_new(MBUS_FRAME_TYPE_LONG);
    f->control = 0x73;
    f->address = 0xFD;
    f->control_information = 0x50;
    f->data[0] = 0xF0;
    f->data[1] = 0xF0;
    f->data[2] = 0x60;
    f->data_size = 3;
    QCOMPARE(mbus_send_frame(handle, f), 0);
    // The length 06 counts control, address, control information and three data bytes. Their sum
    // 73 + FD + 50 + F0 + F0 + 60 is 400 in hex, so the checksum is 00.
    QCOMPARE(pty->read(), hex("6806066873FD50F0F0600016"));
    mbus_frame_free(f);

    // An address must fit in one byte. 256 and -1 are refused before anything is sent, which the
    // empty read shows.
    QCOMPARE(mbus_send_request_frame(handle, 256), -1);
    QCOMPARE(mbus_send_ping_frame(handle, -1, 0), -1);
    QCOMPARE(pty->read(50), QByteArray());
}

void TestMbusSerial::receiveFrames_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("result");
    // Rows that expect a failure carry -1 here, which is not looked at: the type is compared only
    // when the result is 0.
    QTest::addColumn<int>("type");

    // 21 bytes: a four-byte head, the 15 (0F) bytes it announces, the checksum and the stop byte.
    // The 15 bytes add up to 39A, hence 9A.
    const QByteArray reply = hex("68 0F 0F 68 08 FD 72 20 91 83 14 58 45 01 36 07 00 00 00 9A 16");
    QTest::newRow("ack") << hex("E5") << 0 << MBUS_FRAME_TYPE_ACK;
    QTest::newRow("long reply") << reply << 0 << MBUS_FRAME_TYPE_LONG;
    QTest::newRow("echo, then ack") << hex("105BFD5816" "E5") << 0 << MBUS_FRAME_TYPE_ACK;
    QTest::newRow("echo, then reply") << (hex("107BFD7816") + reply) << 0 << MBUS_FRAME_TYPE_LONG;
    // The echo of a request is not an answer: alone it counts as silence (-3), not as a bad frame
    // (-2).
    QTest::newRow("echo, then nothing") << hex("105BFD5816") << -3 << -1;
    QTest::newRow("nothing") << QByteArray() << -3 << -1;
    QTest::newRow("garbage") << hex("42 13 37") << -2 << -1;
    QTest::newRow("stops mid-frame") << reply.left(10) << -2 << -1;
    // 08 + 01 + 70 is 79, so 78 is off by one. The next row has the right sum, which leaves the
    // unequal lengths as its only defect.
    QTest::newRow("bad checksum") << hex("68 03 03 68 08 01 70 78 16") << -2 << -1;
    QTest::newRow("lengths differ") << hex("68 03 04 68 08 01 70 79 16") << -2 << -1;
}

void TestMbusSerial::receiveFrames()
{
    QFETCH(QByteArray, line);
    QFETCH(int, result);
    QFETCH(int, type);

    // The pty holds the bytes until the library reads them, so no second thread is needed here.
    pty->write(line);
    mbus_frame* f = mbus_frame_new(MBUS_FRAME_TYPE_ANY);
    QCOMPARE(mbus_recv_frame(handle, f), result);
    if (result == 0) {
        QCOMPARE(mbus_frame_type(f), type);
        QVERIFY(f->timestamp != 0);
        // the hook saw every byte that came in, echo included
        QCOMPARE(g_received, line);
        if (type == MBUS_FRAME_TYPE_LONG) {
            QCOMPARE(int(f->control_information), 0x72);
            // The first four address bytes are sent lowest first, so 20 91 83 14 reads 14839120.
            // The other four, 58 45 01 36, keep their order.
            QCOMPARE(QByteArray(mbus_frame_get_secondary_address(f)), QByteArray("1483912058450136"));
        }
    }
    mbus_frame_free(f);
}

void TestMbusSerial::frameInPiecesLeavesNextFrame()
{
    // The reply trickles in as on a slow line, and the next frame follows at once: the first
    // read takes exactly the reply, the second the acknowledgement behind it.
    const QByteArray reply = hex("68 0F 0F 68 08 FD 72 20 91 83 14 58 45 01 36 07 00 00 00 9A 16");
    std::thread slave([&] {
        pty->write(reply.left(1));
        // After the first byte the pieces start at 1, 8 and 15. The last holds the remaining six
        // bytes with E5 in the same write, so a reader that takes all it can get would swallow the
        // acknowledgement.
        for (int at = 1; at < reply.size(); at += 7) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pty->write(reply.mid(at, 7) + (at + 7 >= reply.size() ? hex("E5") : QByteArray()));
        }
    });
    mbus_frame* f = mbus_frame_new(MBUS_FRAME_TYPE_ANY);
    const int first = mbus_recv_frame(handle, f);
    // Kept now, because the second read reuses the same frame.
    const int firstType = mbus_frame_type(f);
    const int second = mbus_recv_frame(handle, f);
    // Joined before the first comparison: a failing QCOMPARE returns from the test, and destroying
    // a thread that was not joined ends the whole program.
    slave.join();
    QCOMPARE(first, 0);
    QCOMPARE(firstType, MBUS_FRAME_TYPE_LONG);
    QCOMPARE(second, 0);
    QCOMPARE(mbus_frame_type(f), MBUS_FRAME_TYPE_ACK);
    QCOMPARE(g_received, reply + hex("E5"));
    mbus_frame_free(f);
}

// A probe's answer is waited for until its own wait is over, however long the read timeout: a
// first byte in time brings the whole frame in, even when the rest comes after the wait; a first
// byte after it is left on the line for whoever reads next.
void TestMbusSerial::answerWaitedForItsOwnTime_data()
{
    QTest::addColumn<int>("readTimeout");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<int>("firstAtMs"); // after the probe has left; -1: no answer
    QTest::addColumn<int>("restAtMs");
    QTest::addColumn<int>("result");
    // The first byte at 270 ms is past the read timeout of 100 but inside the wait of 300. The
    // rest comes at 340, after the wait, yet only 70 ms behind the first byte.
    QTest::newRow("starts at the end of a wait longer than the read timeout") << 100 << 300 << 270 << 340 << 0;
    // The wait ends at 150 ms, so a first byte at 300 is too late, although the read timeout of
    // 700 would still have covered it.
    QTest::newRow("starts after a wait shorter than the read timeout") << 700 << 150 << 300 << 300 << -3;
    QTest::newRow("no answer") << 700 << 150 << -1 << -1 << -3;
}

void TestMbusSerial::answerWaitedForItsOwnTime()
{
    QFETCH(int, readTimeout);
    QFETCH(int, waitMs);
    QFETCH(int, firstAtMs);
    QFETCH(int, restAtMs);
    QFETCH(int, result);
    QCOMPARE(mbus_serial_connect_with_timeout(handle, 2400, -1, readTimeout, 0, 300, 0), 0);
    const QByteArray reply = hex("68 0F 0F 68 08 FD 72 20 91 83 14 58 45 01 36 07 00 00 00 9A 16");
    QCOMPARE(mbus_send_request_frame(handle, 0xFD), 0);
    std::thread slave([&] {
        if (firstAtMs < 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(firstAtMs));
        pty->write(reply.left(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(restAtMs - firstAtMs));
        pty->write(reply.mid(1));
    });
    mbus_frame* f = mbus_frame_new(MBUS_FRAME_TYPE_ANY);
    long long delay = 0;
    // Wait and delay are in microseconds, the test's columns in milliseconds: a wait of 300 is
    // passed as 300000.
    const int received = mbus_recv_answer(handle, f, 1000LL * waitMs, &delay);
    // Joining also makes sure that the late answer has been written before the check for waiting
    // input below.
    slave.join();
    QCOMPARE(received, result);
    if (result == 0) {
        QCOMPARE(mbus_frame_type(f), MBUS_FRAME_TYPE_LONG);
        QCOMPARE(g_received, reply);
        QVERIFY(delay >= 1000LL * firstAtMs);
    } else {
        QCOMPARE(delay, -1LL);
        // What came late is there for the next read, not swallowed.
        QCOMPARE(mbus_input_waiting(handle), firstAtMs < 0 ? 0 : 1);
    }
    mbus_frame_free(f);
}

void TestMbusSerial::purgeDrains()
{
    QCOMPARE(mbus_purge_frames(handle), 0);
    pty->write(hex("E5 E5 68 03 03 68 08 01 70 79 16 FF 00"));
    // 1 says that something was thrown away, 0 that the line was already quiet. Acknowledgements,
    // a whole frame and stray bytes are drained alike, and the receive hook still sees all 13
    // bytes.
    QCOMPARE(mbus_purge_frames(handle), 1);
    QCOMPARE(g_received, hex("E5 E5 68 03 03 68 08 01 70 79 16 FF 00"));
    // nothing left behind
    mbus_frame f{};
    QCOMPARE(mbus_recv_frame(handle, &f), -3);
    QCOMPARE(mbus_purge_frames(handle), 0);
}

void TestMbusSerial::purgeGivesUpOnNoise()
{
    // A line that babbles on for seconds: the purge returns long before it stops.
    std::atomic<bool> babbling{true};
    const int fd = pty->fd;
    std::thread noise([fd, &babbling]() {
        // A thousand bytes 5 ms apart last at least five seconds. The thread clears the flag
        // itself when it runs out, so a flag still set after the purge proves that the purge
        // returned first.
        for (int i = 0; i < 1000 && babbling; ++i) {
            const unsigned char byte = static_cast<unsigned char>(0x31 + i % 7);
            (void)!::write(fd, &byte, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        babbling = false;
    });
    QCOMPARE(mbus_purge_frames(handle), 1);
    // Read before the next line clears it to stop the thread.
    const bool stillBabbling = babbling;
    babbling = false;
    noise.join();
    QVERIFY(stillBabbling);
}

void TestMbusSerial::reconnectDropsWhatCameBefore()
{
    pty->write(hex("E5"));
    // Gives the byte time to reach the slave side before the link is closed.
    QTest::qWait(20);
    mbus_disconnect(handle);
    QCOMPARE(mbus_serial_connect_with_timeout(handle, 2400, -1, kReadTimeoutMs, 0, 300, 0), 0);
    mbus_frame f{};
    QCOMPARE(mbus_recv_frame(handle, &f), -3);
}

void TestMbusSerial::selectSecondary_data()
{
    QTest::addColumn<QByteArray>("answer");
    // 1 is exactly one acknowledgement. 0 means none, be it silence or a well-formed frame of
    // another kind. 2 covers an acknowledgement with more behind it and bytes that cannot be read.
    QTest::addColumn<int>("result");

    QTest::newRow("one ack") << hex("E5") << 1;
    QTest::newRow("nothing") << QByteArray() << 0;
    QTest::newRow("ack, then more") << hex("E5E5") << 2;
    QTest::newRow("garbled") << hex("E4 68 01") << 2;
    QTest::newRow("not an ack") << hex("1008FD0516") << 0;
}

void TestMbusSerial::selectSecondary()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, result);

    // The answer is on the line before the selection goes out, so this works only as long as
    // selecting does not empty the input first.
    pty->write(answer);
    QCOMPARE(mbus_select_secondary_address(handle, "14839120FFFFFFFF"), result);
    QCOMPARE(pty->read(), hex("68 0B 0B 68 73 FD 52 20 91 83 14 FF FF FF FF 06 16"));
    // whatever the answer was, nothing of it is left on the line
    mbus_frame f{};
    QCOMPARE(mbus_recv_frame(handle, &f), -3);
}

void TestMbusSerial::pingWithPurge()
{
    pty->write(hex("E5 E5"));
    // The last argument asks for a purge before sending. Without it the two old acknowledgements
    // would pass for answers to this ping.
    QCOMPARE(mbus_send_ping_frame(handle, 7, 1), 0);
    QCOMPARE(pty->read(), hex("1040074716"));
    mbus_frame f{};
    QCOMPARE(mbus_recv_frame(handle, &f), -3);
}

void TestMbusSerial::openFailures()
{
    QVERIFY(mbus_context_serial(nullptr) == nullptr);
    QVERIFY(mbus_context_serial("") == nullptr);

    // A path that does not exist still gives a handle. The failure shows on connecting, and the
    // error text names the device.
    mbus_handle* h = mbus_context_serial("/nonexistent/tty");
    QVERIFY(h);
    QCOMPARE(mbus_serial_connect_with_timeout(h, 2400, -1, 300, 0, 300, 0), -1);
    QVERIFY(strstr(mbus_error_str(), "/nonexistent/tty"));
    mbus_context_free(h);

    // Unsigned timeouts below: a negative one would wait for weeks.
    h = mbus_context_serial(pty->name.constData());
    QCOMPARE(mbus_serial_connect_with_timeout(h, 2400, -1, -1, 0, 300, 0), -1);
    QCOMPARE(mbus_serial_connect_with_timeout(h, 2400, -1, 300, 0, -5, 0), -1);
    QCOMPARE(mbus_serial_connect_with_timeout(h, 1234, -1, 300, 0, 300, 0), -1);
    // The same handle connects after three refusals, so a rejected setting does not spoil it.
    QCOMPARE(mbus_serial_connect_with_timeout(h, 9600, 50, 300, 1, 300, 1), 0);
    QCOMPARE(mbus_disconnect(h), 0);
    mbus_context_free(h);
}

void TestMbusSerial::closedLink()
{
    QCOMPARE(mbus_disconnect(handle), 0);
    mbus_frame f{};
    // An acknowledgement needs no other fields, so the -1 comes from the closed link and not from
    // the frame.
    f.type = MBUS_FRAME_TYPE_ACK;
    QCOMPARE(mbus_send_frame(handle, &f), -1);
    QCOMPARE(mbus_recv_frame(handle, &f), -1);
    // Purging is the exception: with no link there is nothing to discard, and that is 0, not an
    // error.
    QCOMPARE(mbus_purge_frames(handle), 0);
    QCOMPARE(mbus_select_secondary_address(handle, "FFFFFFFF5845FF36"), -1);
    QCOMPARE(mbus_send_request_frame(handle, 1), -1);
    QCOMPARE(mbus_serial_set_baudrate(handle, 2400), -1);
    QCOMPARE(mbus_recv_frame(nullptr, &f), -1);
    QCOMPARE(mbus_select_secondary_address(nullptr, "FFFFFFFF5845FF36"), -1);
    QCOMPARE(mbus_disconnect(nullptr), -1);

    // Reconnecting the same handle works.
    QCOMPARE(mbus_serial_connect_with_timeout(handle, 2400, -1, kReadTimeoutMs, 0, 300, 0), 0);
    QCOMPARE(mbus_send_ping_frame(handle, 1, 0), 0);
    QCOMPARE(pty->read(), hex("1040014116"));
}

QTEST_GUILESS_MAIN(TestMbusSerial)
#include "tst_mbusserial.moc"
