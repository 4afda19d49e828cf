/*
 * Opens a pseudo-terminal pair, sets the slave side up like a raw serial port and optionally
 * publishes it under a symbolic link. open() must succeed before makeLink(), which needs the slave
 * path. close() undoes everything, and serves the destructor, a repeated open() and the error
 * paths alike.
 */
#include "sim/SimPty.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

SimPty::~SimPty()
{
    close();
}

bool SimPty::open(std::string &error)
{
    close();
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        error = std::string("posix_openpt: ") + std::strerror(errno);
        return false;
    }
    char name[128];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
        // The text is built before close(), whose system calls may overwrite errno.
        error = std::string("pseudo-terminal set-up: ") + std::strerror(errno);
        close();
        return false;
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = "open " + slavePath_ + ": " + std::strerror(errno);
        close();
        return false;
    }
    termios t{};
    // Raw mode stops the terminal layer from echoing the master's bytes back or translating
    // control characters in binary frames. 2400 is the rate baudRate() reports until the port's
    // user sets another.
    if (::tcgetattr(slave_, &t) == 0) {
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&t, B2400);
        ::cfsetospeed(&t, B2400);
        ::tcsetattr(slave_, TCSANOW, &t);
    }
    // Reads on an idle line now return at once with EAGAIN instead of blocking.
    const int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    return true;
}

void SimPty::close()
{
    // Must come first: removeLink() compares the link's target with slavePath_, which is cleared
    // below.
    removeLink();
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    slave_ = master_ = -1;
    slavePath_.clear();
}

int SimPty::baudRate() const
{
    // Terminal settings belong to the device, not to a descriptor, so slave_ shows what another
    // process has set.
    termios t{};
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0)
        return 0;
    switch (::cfgetospeed(&t)) {
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}

bool SimPty::makeLink(const std::string &path, std::string &error)
{
    if (slavePath_.empty()) {
        error = "no pseudo-terminal";
        return false;
    }
    struct stat st {};
    // lstat looks at the link itself, so a dangling link left by an earlier run is found and
    // replaced too.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = path + " exists and is not a symbolic link";
            return false;
        }
        if (::unlink(path.c_str()) != 0) {
            error = "cannot replace " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    if (::symlink(slavePath_.c_str(), path.c_str()) != 0) {
        error = "cannot link " + path + ": " + std::strerror(errno);
        return false;
    }
    link_ = path;
    return true;
}

void SimPty::removeLink()
{
    if (link_.empty())
        return;
    // Only our own link: another simulator may have taken the name over meanwhile.
    char target[PATH_MAX];
    // readlink adds no terminator, hence the byte kept free for it.
    const ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        if (slavePath_ == target)
            ::unlink(link_.c_str());
    }
    link_.clear();
}

}  // namespace sim
