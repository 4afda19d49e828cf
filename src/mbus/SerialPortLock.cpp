#include "mbus/SerialPortLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SerialPortLock::~SerialPortLock()
{
    release();
}

int SerialPortLock::take(const std::string& device)
{
    release();
    // Opened as the link opens it, so that its answer is the link's: no waiting for a carrier,
    // and the port never becomes this process's terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // A plain file or a pipe would take the frames and never answer.
    if (!::isatty(fd)) {
        ::close(fd);
        return ENOTTY;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    m_fd = fd;
    return 0;
}

void SerialPortLock::release()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
}
