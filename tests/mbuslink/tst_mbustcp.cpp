// The link's TCP transport: which device texts are network addresses, and how a converter
// that refuses, stays silent or hangs up is reported.
#include "mbuslink/mbus.h"
#include "mbuslink/tcp.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listening socket on a free loopback port.
struct Listener
{
    int fd = -1;
    int port = 0;
    Listener()
    {
        // The port in the zeroed address stays 0, which lets the system pick a free one. Only
        // getsockname then tells which it was, in network byte order.
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

// Returns a connected handle that the caller must free, or null if the device was not accepted or
// the connection failed. The tests read mbus_error_str() after a null, so the text has to outlive
// the freed handle.
mbus_handle* connected(int port, int readTimeout)
{
    const std::string device = "127.0.0.1:" + std::to_string(port);
    mbus_handle* handle = mbus_context_serial(device.c_str());
    if (handle && mbus_serial_connect_with_timeout(handle, 2400, -1, readTimeout, 0, 300, 0) != 0) {
        mbus_context_free(handle);
        return nullptr;
    }
    return handle;
}

} // namespace

// Converter and link run in one thread against real loopback sockets. That works because the
// system completes a connection, and buffers what is sent, before the other side asks for it.
class TestMbusTcp : public QObject
{
    Q_OBJECT

private slots:
    void deviceKinds_data();
    void deviceKinds();
    void refusedConnectionIsReported();
    void silenceIsTimeoutAndHangUpIsError();
};

void TestMbusTcp::deviceKinds_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QString>("host"); // empty: not a valid TCP address
    QTest::addColumn<int>("port");

    QTest::newRow("serial device") << "/dev/ttyUSB0" << false << "" << 0;
    QTest::newRow("windows port") << "COM3" << false << "" << 0;
    // The text after the last colon is "1.0", not a port number, and the rest is a path, so colons
    // alone do not make a network address.
    QTest::newRow("by-path with colons") << "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0" << false << "" << 0;
    QTest::newRow("host:port") << "converter.local:10001" << true << "converter.local" << 10001;
    QTest::newRow("ipv4") << "192.168.1.20:502" << true << "192.168.1.20" << 502;
    QTest::newRow("tcp url") << "tcp://10.0.0.5:10001" << true << "10.0.0.5" << 10001;
    QTest::newRow("ipv6 in brackets") << "tcp://[fe80::1]:9000" << true << "fe80::1" << 9000;
    // Ports run from 1 to 65535. Without the prefix, a number outside that range leaves the text a
    // serial device name.
    QTest::newRow("port 0") << "host:0" << false << "" << 0;
    QTest::newRow("port too large") << "host:65536" << false << "" << 0;
    QTest::newRow("tcp url without port") << "tcp://host" << true << "" << 0;
    QTest::newRow("shell text in host") << "tcp://a;rm -rf x:1" << true << "" << 0;
    QTest::newRow("path in tcp url") << "tcp://../../etc/passwd:1" << true << "" << 0;
}

void TestMbusTcp::deviceKinds()
{
    QFETCH(QString, device);
    QFETCH(bool, tcp);
    QFETCH(QString, host);
    QFETCH(int, port);
    const QByteArray text = device.toUtf8();
    QCOMPARE(mbus_tcp_device(text.constData()) == 1, tcp);
    char parsedHost[256] = {};
    unsigned parsedPort = 0;
    const int r = mbus_tcp_parse_address(text.constData(), parsedHost, sizeof parsedHost, &parsedPort);
    QCOMPARE(r == 0, !host.isEmpty());
    if (r == 0) {
        QCOMPARE(QString::fromUtf8(parsedHost), host);
        QCOMPARE(int(parsedPort), port);
    }
}

void TestMbusTcp::refusedConnectionIsReported()
{
    int port = 0;
    {
        // The listener lives only for this block. Its port was free a moment ago and nobody
        // listens on it afterwards, so connecting is refused at once instead of timing out.
        Listener gone;
        port = gone.port;
    }
    QVERIFY(!connected(port, 300));
    QVERIFY2(QByteArray(mbus_error_str()).contains("Connection refused"), mbus_error_str());

    // The missing port does not prevent a handle; it is reported when connecting.
    mbus_handle* handle = mbus_context_serial("tcp://host");
    QVERIFY(handle);
    QCOMPARE(mbus_serial_connect_with_timeout(handle, 2400, -1, 300, 0, 300, 0), -1);
    QVERIFY2(QByteArray(mbus_error_str()).contains("expected host:port"), mbus_error_str());
    mbus_context_free(handle);
}

void TestMbusTcp::silenceIsTimeoutAndHangUpIsError()
{
    Listener converter;
    // Connects before accept is called: the listen queue takes the connection.
    mbus_handle* handle = connected(converter.port, 300);
    QVERIFY2(handle, mbus_error_str());
    const int peer = ::accept(converter.fd, nullptr, nullptr);
    QVERIFY(peer >= 0);

    // A request reaches the converter byte for byte.
    QCOMPARE(mbus_send_request_frame(handle, 0x05), 0);
    unsigned char sent[5] = {};
    // TCP may deliver the request in pieces, so MSG_WAITALL blocks until all five bytes are there.
    QCOMPARE(::recv(peer, sent, sizeof sent, MSG_WAITALL), ssize_t(5));
    QCOMPARE(QByteArray(reinterpret_cast<char*>(sent), 5), QByteArray::fromHex("105b056016"));

    mbus_frame frame{};
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(mbus_recv_frame(handle, &frame), MBUS_RECV_RESULT_TIMEOUT);
    // Ten milliseconds less than the timeout of 300, to allow for timer rounding.
    QVERIFY(waited.elapsed() >= 290);

    // An acknowledgement arrives as on a serial line.
    const unsigned char ack = 0xE5;
    QCOMPARE(::send(peer, &ack, 1, 0), ssize_t(1));
    // The timeout before this has not harmed the link: the same handle goes on reading.
    QCOMPARE(mbus_recv_frame(handle, &frame), MBUS_RECV_RESULT_OK);
    QCOMPARE(frame.type, MBUS_FRAME_TYPE_ACK);

    // Half a frame, then the converter hangs up: a link error, not a timeout or a bad frame.
    const unsigned char half[] = {0x68, 0x03, 0x03, 0x68, 0x08};
    QCOMPARE(::send(peer, half, sizeof half, 0), ssize_t(sizeof half));
    ::close(peer);
    QCOMPARE(mbus_recv_frame(handle, &frame), MBUS_RECV_RESULT_ERROR);
    QVERIFY2(QByteArray(mbus_error_str()).contains("closed by the other end"), mbus_error_str());
    mbus_context_free(handle);
}

QTEST_APPLESS_MAIN(TestMbusTcp)
#include "tst_mbustcp.moc"
