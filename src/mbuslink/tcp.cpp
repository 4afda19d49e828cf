// TCP transport: POSIX sockets, non-blocking, every wait bounded by the link's timeouts.
#include "mbuslink/tcp.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kMinConnectTimeoutMs = 1000;
// Quiet time that ends a purge once the answer window has passed.
constexpr long long kPurgeGapUs = 20000;
constexpr int kPurgeMaxRounds = 1024;

struct TcpLink
{
    int fd = -1;
    long baudrate = 0;         // of the line behind the converter; 0: unknown
    int interByteTimeout = -1; // ms; -1: none
    int readTimeout = 0;
    int readTimeoutMultiplier = 0;
    int writeTimeout = 0;
    int writeTimeoutMultiplier = 0;
    std::string peer; // host:port as given, for error texts
};

TcpLink* link(mbus_handle* handle)
{
    return handle ? static_cast<TcpLink*>(handle->tcp) : nullptr;
}

long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int remainingMs(long long deadlineUs)
{
    const long long left = deadlineUs - nowUs();
    if (left <= 0)
        return 0;
    return static_cast<int>(std::min<long long>((left + 999) / 1000, 1 << 30));
}

// Waits for events on fd until the deadline. >0 ready, 0 timed out, -1 error (errno set).
int waitFor(int fd, short events, long long deadlineUs)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, remainingMs(deadlineUs));
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

bool validHostName(const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    }
    return true;
}

bool validIpv6(const std::string& host)
{
    if (host.empty() || host.size() > 64)
        return false;
    for (char c : host) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
            return false;
    }
    return true;
}

// Splits "HOST:PORT" (after an optional tcp:// prefix). False when the text is not of that form.
bool split(const char* device, std::string& host, unsigned& port)
{
    if (!device)
        return false;
    std::string text(device);
    if (text.size() >= 6 && (text.compare(0, 6, "tcp://") == 0 || text.compare(0, 6, "TCP://") == 0))
        text.erase(0, 6);
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || text.size() - colon - 1 > 5)
        return false;
    unsigned value = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
        value = value * 10 + unsigned(text[i] - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    std::string name = text.substr(0, colon);
    if (name.front() == '[') {
        if (name.size() < 3 || name.back() != ']')
            return false;
        name = name.substr(1, name.size() - 2);
        if (!validIpv6(name))
            return false;
    } else if (!validHostName(name)) {
        return false;
    }
    host = name;
    port = value;
    return true;
}

int connectTo(const addrinfo* ai, long long deadlineUs, int* error)
{
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            *error = errno;
            ::close(fd);
            return -1;
        }
        const int r = waitFor(fd, POLLOUT, deadlineUs);
        int soError = 0;
        socklen_t len = sizeof soError;
        if (r <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
            *error = r == 0 ? ETIMEDOUT : (r < 0 ? errno : soError);
            ::close(fd);
            return -1;
        }
    }
    // Frames are small and the answer is awaited: send each at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    return fd;
}

void fail(TcpLink* l, const char* what, int error)
{
    mbus_error_str_set("TCP %s %s failed: %s", l ? l->peer.c_str() : "", what, std::strerror(error));
}

} // namespace

int mbus_tcp_device(const char* device)
{
    if (!device)
        return 0;
    if (std::strncmp(device, "tcp://", 6) == 0 || std::strncmp(device, "TCP://", 6) == 0)
        return 1;
    if (std::strchr(device, '/') || std::strchr(device, '\\'))
        return 0;
    std::string host;
    unsigned port = 0;
    return split(device, host, port) ? 1 : 0;
}

int mbus_tcp_parse_address(const char* device, char* host, size_t hostSize, unsigned* port)
{
    std::string name;
    unsigned value = 0;
    if (!split(device, name, value) || !host || !port || name.size() + 1 > hostSize) {
        mbus_error_str_set("Invalid TCP address \"%s\": expected host:port.", device ? device : "");
        return -1;
    }
    std::memcpy(host, name.c_str(), name.size() + 1);
    *port = value;
    return 0;
}

int mbus_tcp_connect(mbus_handle* handle, long baudrate, int interByteTimeout, int readTimeout,
                     int readTimeoutMultiplier, int writeTimeout, int writeTimeoutMultiplier)
{
    if (!handle || !handle->device) {
        mbus_error_str_set("Invalid M-Bus handle.");
        return -1;
    }
    if (readTimeout < 0 || readTimeoutMultiplier < 0 || writeTimeout < 0 || writeTimeoutMultiplier < 0) {
        mbus_error_str_set("Invalid timeouts (read %d + %d/byte, write %d + %d/byte).", readTimeout,
                           readTimeoutMultiplier, writeTimeout, writeTimeoutMultiplier);
        return -1;
    }
    mbus_tcp_close(handle);
    std::string host;
    unsigned port = 0;
    if (!split(handle->device, host, port)) {
        mbus_error_str_set("Invalid TCP address \"%s\": expected host:port.", handle->device);
        return -1;
    }
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (r != 0) {
        mbus_error_str_set("TCP %s: cannot resolve host %s: %s", handle->device, host.c_str(), ::gai_strerror(r));
        return -1;
    }
    const long long deadline = nowUs() + 1000LL * std::max(kMinConnectTimeoutMs, writeTimeout);
    int fd = -1;
    int error = ETIMEDOUT;
    for (const addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next)
        fd = connectTo(ai, deadline, &error);
    ::freeaddrinfo(found);
    if (fd < 0) {
        mbus_error_str_set("TCP connection to %s failed: %s", handle->device, std::strerror(error));
        mbus_error_errno_set(error);
        return -1;
    }
    auto* l = new (std::nothrow) TcpLink;
    if (!l) {
        ::close(fd);
        mbus_error_str_set("Failed to allocate the TCP link.");
        return -1;
    }
    l->fd = fd;
    l->baudrate = baudrate > 0 ? baudrate : 0;
    l->interByteTimeout = interByteTimeout < 1 ? -1 : interByteTimeout;
    l->readTimeout = readTimeout;
    l->readTimeoutMultiplier = readTimeoutMultiplier;
    l->writeTimeout = writeTimeout;
    l->writeTimeoutMultiplier = writeTimeoutMultiplier;
    l->peer = handle->device;
    handle->tcp = l;
    return 0;
}

long mbus_tcp_baudrate(const mbus_handle* handle)
{
    const TcpLink* l = handle ? static_cast<const TcpLink*>(handle->tcp) : nullptr;
    return l ? l->baudrate : 0;
}

void mbus_tcp_set_baudrate(mbus_handle* handle, long baudrate)
{
    if (TcpLink* l = link(handle))
        l->baudrate = baudrate > 0 ? baudrate : 0;
}

void mbus_tcp_close(mbus_handle* handle)
{
    TcpLink* l = link(handle);
    if (!l)
        return;
    if (l->fd >= 0)
        ::close(l->fd);
    delete l;
    handle->tcp = nullptr;
}

namespace {

// Reads until size bytes, the deadline, or (once bytes came) the inter-byte gap.
long readUntil(TcpLink* l, unsigned char* buf, size_t size, long long deadlineUs)
{
    size_t got = 0;
    while (got < size) {
        long long until = deadlineUs;
        if (got > 0 && l->interByteTimeout > 0)
            until = std::min(until, nowUs() + 1000LL * l->interByteTimeout);
        const int r = waitFor(l->fd, POLLIN, until);
        if (r < 0) {
            fail(l, "read", errno);
            return -1;
        }
        if (r == 0)
            break;
        const ssize_t n = ::recv(l->fd, buf + got, size - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            // The converter or the network dropped the connection: a link error, even with
            // bytes of a frame already read.
            mbus_error_str_set("TCP connection to %s was closed by the other end.", l->peer.c_str());
            return -1;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            continue;
        fail(l, "read", errno);
        return -1;
    }
    return static_cast<long>(got);
}

} // namespace

long mbus_tcp_read(mbus_handle* handle, unsigned char* buf, size_t size)
{
    return mbus_tcp_read_until(handle, buf, size, 0);
}

long mbus_tcp_read_until(mbus_handle* handle, unsigned char* buf, size_t size, long long deadlineUs)
{
    TcpLink* l = link(handle);
    if (!l) {
        mbus_error_str_set("TCP link is not open.");
        return -1;
    }
    if (size == 0)
        return 0;
    const long long deadline = std::max(
        deadlineUs,
        nowUs() + 1000LL * (l->readTimeout + static_cast<long long>(l->readTimeoutMultiplier) * static_cast<long long>(size)));
    const long n = readUntil(l, buf, size, deadline);
    if (n > 0)
        handle->received_until_us = nowUs();
    return n;
}

int mbus_tcp_send_frame(mbus_handle* handle, mbus_frame* frame)
{
    TcpLink* l = link(handle);
    if (!l) {
        mbus_error_str_set("TCP link is not open.");
        return -1;
    }
    unsigned char buf[MBUS_FRAME_MAX_LENGTH];
    const int len = mbus_frame_pack(frame, buf, sizeof buf);
    if (len < 0)
        return -1;
    const long long started = nowUs();
    const long long deadline =
        started + 1000LL * (l->writeTimeout + static_cast<long long>(l->writeTimeoutMultiplier) * len);
    size_t sent = 0;
    while (sent < static_cast<size_t>(len)) {
        const ssize_t n = ::send(l->fd, buf + sent, static_cast<size_t>(len) - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            fail(l, "write", errno);
            return -1;
        }
        const int r = waitFor(l->fd, POLLOUT, deadline);
        if (r <= 0) {
            fail(l, "write", r == 0 ? ETIMEDOUT : errno);
            return -1;
        }
    }
    if (handle->send_event)
        handle->send_event(handle, buf, static_cast<size_t>(len));
    // The converter passes the bytes on at the line's rate: 11 bits a character. Waiting for
    // that here keeps the read timeout from running out before a slave has the whole frame (a
    // 17-byte frame takes 623 ms at 300 baud), which would have it sent a second time.
    // When the thread wakes up again is not when the frame left (see the serial transport).
    long long onTheWireUntil = nowUs();
    if (l->baudrate > 0) {
        onTheWireUntil = std::max(onTheWireUntil, started + static_cast<long long>(len) * 11 * 1000000 / l->baudrate);
        std::this_thread::sleep_for(std::chrono::microseconds(std::max(0LL, onTheWireUntil - nowUs())));
    }
    handle->sent_until_us = onTheWireUntil;
    return 0;
}

int mbus_tcp_input_waiting(mbus_handle* handle)
{
    TcpLink* l = link(handle);
    if (!l) {
        mbus_error_str_set("TCP link is not open.");
        return -1;
    }
    pollfd p{l->fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 0);
    if (r < 0) {
        fail(l, "read", errno);
        return -1;
    }
    // A connection closed by the other end reads as ready; the next read reports it.
    return r > 0 ? 1 : 0;
}

int mbus_tcp_purge_frames(mbus_handle* handle)
{
    TcpLink* l = link(handle);
    if (!l)
        return 0;
    long long deadline = std::max(handle->sent_until_us + 1000LL * l->readTimeout, nowUs() + kPurgeGapUs);
    unsigned char buf[256];
    int received = 0;
    for (int round = 0; round < kPurgeMaxRounds; ++round) {
        if (deadline - nowUs() <= 0)
            break;
        const int r = waitFor(l->fd, POLLIN, deadline);
        if (r <= 0)
            break;
        const ssize_t n = ::recv(l->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            // A closed connection is left for the next read to report.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break;
            continue;
        }
        received = 1;
        handle->received_until_us = nowUs();
        if (handle->recv_event)
            handle->recv_event(handle, buf, static_cast<size_t>(n));
        deadline = std::max(deadline, nowUs() + kPurgeGapUs);
    }
    return received;
}
