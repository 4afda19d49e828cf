/*
 * Forwards bytes both ways between one loopback TCP client and a serial device, on a single
 * background thread. start() opens the listener and a wake pipe, then launches serve(), which
 * polls the sockets, the pipe and the device and moves whatever arrives. The descriptors sit in
 * one shared object; its mutex covers swapping them, because dropClient() closes the client from
 * the caller's thread. stop() sets a flag, wakes the thread, joins it and only then closes the
 * descriptors.
 */
#include "sim/SimTcpBridge.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// 2400 has no case of its own: it comes from the default, as does a rate that is not listed, so
// 115200 also gives B2400.
speed_t speedOf(int baud)
{
    switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    default: return B2400;
    }
}

// Writes everything or gives up when the other side stays blocked for a second.
bool writeAll(int fd, const unsigned char *bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // Both descriptors in use are non-blocking, so a full buffer shows up as EAGAIN; poll
            // waits for room, and the one-second limit starts afresh after each partial write.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

// State shared by the public object and the serving thread. A descriptor of -1 means not open, and
// the closing code relies on that.
class SimTcpBridgeImpl {
public:
    std::mutex mutex;  // start/stop, client and device fds, error
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::string devicePath;
    int baud = 2400;
    int device = -1;  // open only while a client is connected, so the pty stays free otherwise
    int listener = -1;
    int client = -1;
    // Pipe that interrupts poll: serve() watches wake[0], while stop() and dropClient() write a
    // byte to wake[1].
    int wake[2] = {-1, -1};
    int port = 0;
    // Goes up only once the device has opened for the client, and is not reset by stop() or a new
    // start(). Atomic, so it can be read without the mutex.
    std::atomic<int> accepted{0};
    std::string error;

    // Under mutex.
    void closeClientLocked()
    {
        if (client >= 0)
            ::close(client);
        client = -1;
        if (device >= 0)
            ::close(device);
        device = -1;
    }

    void closeClient()
    {
        std::lock_guard<std::mutex> lock(mutex);
        closeClientLocked();
    }

    // Opens the line's serial side: raw 8E1 at the line's rate, nothing echoed or translated.
    // Under mutex (or before the thread runs).
    bool openDevice()
    {
        // O_NOCTTY keeps the device from becoming the controlling terminal of the process;
        // O_NONBLOCK is what lets writeAll() give up on a blocked line.
        device = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (device < 0)
            return false;
        termios t{};
        if (::tcgetattr(device, &t) == 0) {
            ::cfmakeraw(&t);
            // cfmakeraw switches parity off, so PARENB has to be set after it. CLOCAL ignores
            // modem control lines and CREAD enables the receiver.
            t.c_cflag |= PARENB | CLOCAL | CREAD;
            ::cfsetispeed(&t, speedOf(baud));
            ::cfsetospeed(&t, speedOf(baud));
            ::tcsetattr(device, TCSANOW, &t);
        }
        // Whatever the line said before is not for the new client.
        ::tcflush(device, TCIFLUSH);
        return true;
    }

    void serve()
    {
        unsigned char buf[512];
        while (!stopping) {
            int c;
            int dev;
            {
                // Take both descriptors in one locked step, so they belong to the same connection;
                // the mutex is not held while polling or copying.
                std::lock_guard<std::mutex> lock(mutex);
                c = client;
                dev = device;
            }
            // Device and client come last so that the count can leave them out while nobody is
            // connected. The 200 ms limit lets the loop look at the stopping flag even without a
            // wake byte.
            pollfd p[4] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}, {dev, POLLIN, 0}, {c, POLLIN, 0}};
            const int r = ::poll(p, c >= 0 ? 4 : 2, 200);
            if (stopping)
                break;
            if (r <= 0)
                continue;
            if (p[1].revents & POLLIN) {
                // woken by dropClient() or stop(): look at the client again
                while (::read(wake[0], buf, sizeof buf) > 0) {
                }
                // The copies of client and device may be out of date by now, so start over with
                // fresh ones.
                continue;
            }
            if (p[0].revents & POLLIN) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) {
                    const int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    std::lock_guard<std::mutex> lock(mutex);
                    // The old client goes first: openDevice() overwrites the device field and
                    // would leak a descriptor still open there. If opening then fails, neither the
                    // old nor the new client remains.
                    closeClientLocked();
                    if (!openDevice()) {
                        ::close(fd);
                        continue;
                    }
                    client = fd;
                    ++accepted;
                    // The local copies still name the connection just replaced, so the rest of
                    // this round must not use them.
                    continue;
                }
            }
            if (c < 0)
                continue;
            if (p[2].revents & POLLIN) {
                const ssize_t n = ::read(dev, buf, sizeof buf);
                if (n > 0 && !writeAll(c, buf, size_t(n)))
                    closeClient();
            }
            // Hang-ups and errors are also routed through recv, whose result decides: 0 is an
            // orderly close, EAGAIN and EINTR keep the client, other errors drop it.
            if (p[3].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(c, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0)
                    writeAll(dev, buf, size_t(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    closeClient();
            }
        }
    }

    // Called by start() on failure and by stop() after the join, both with the mutex held.
    // Resetting to -1 makes a repeated call harmless.
    void closeAll()
    {
        for (int *fd : {&device, &listener, &client, &wake[0], &wake[1]}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
};

SimTcpBridge::SimTcpBridge() : d(new SimTcpBridgeImpl) {}

SimTcpBridge::~SimTcpBridge()
{
    stop();
}

int SimTcpBridge::start(const std::string &device, int port, int baud)
{
    // Must come before the lock, since stop() takes the same non-recursive mutex.
    stop();
    std::lock_guard<std::mutex> lock(d->mutex);
    auto failWith = [&](const std::string &what) {
        // errno is turned into text before closeAll(), whose close calls could change it.
        d->error = what + ": " + std::strerror(errno);
        d->closeAll();
        return 0;
    };
    if (port < 0 || port > 65535) {
        d->error = "port must be 0 to 65535";
        return 0;
    }
    d->devicePath = device;
    d->baud = baud;
    // Tried once now, so a wrong path is reported at start; opened again for each client.
    if (!d->openDevice())
        return failWith("cannot open " + device);
    ::close(d->device);
    d->device = -1;
    d->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (d->listener < 0)
        return failWith("socket");
    // Lets the same port be bound again soon after a restart, while old connections are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(d->listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(d->listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return failWith("cannot listen on 127.0.0.1:" + std::to_string(port));
    if (::listen(d->listener, 4) != 0)
        return failWith("listen");
    // For port 0 the kernel picks the number, so the real one is read back from the socket.
    socklen_t len = sizeof address;
    ::getsockname(d->listener, reinterpret_cast<sockaddr *>(&address), &len);
    d->port = ntohs(address.sin_port);
    if (::pipe2(d->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return failWith("pipe");
    // An earlier stop() leaves the flag true, and a thread started with it set would end at once.
    d->stopping = false;
    d->thread = std::thread([this] { d->serve(); });
    return d->port;
}

void SimTcpBridge::stop()
{
    // Nothing runs before a successful start() or after an earlier stop(), so repeated calls do
    // nothing.
    if (!d->thread.joinable())
        return;
    // Set before the byte is written, so the woken thread finds it true.
    d->stopping = true;
    const char x = 1;
    (void)!::write(d->wake[1], &x, 1);
    // Joined without the mutex: serve() may need it to finish its round, and holding it here would
    // deadlock.
    d->thread.join();
    std::lock_guard<std::mutex> lock(d->mutex);
    d->closeAll();
    d->port = 0;
}

int SimTcpBridge::port() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->port;
}

std::string SimTcpBridge::lastError() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->error;
}

void SimTcpBridge::dropClient()
{
    // The listener stays open, so a client can connect again. The byte that follows ends a poll
    // still waiting on the old descriptors.
    d->closeClient();
    const char x = 1;
    (void)!::write(d->wake[1], &x, 1);
}

int SimTcpBridge::acceptedClients() const
{
    return d->accepted;
}

}  // namespace sim
