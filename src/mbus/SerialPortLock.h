#pragma once

#include <string>

// Exclusive use of a serial port among the programs that take advisory locks on it (this one,
// its command line, common serial tools): two masters on one line would garble each other's
// frames. Taken before the line is opened and held until it is closed.
class SerialPortLock
{
public:
    SerialPortLock() = default;
    ~SerialPortLock();
    SerialPortLock(const SerialPortLock&) = delete;
    SerialPortLock& operator=(const SerialPortLock&) = delete;

    // 0 when the port is ours, otherwise the system's error number: ENOENT and the like for no
    // such port, EACCES for no permission, ENOTTY for what is no terminal, EWOULDBLOCK or EBUSY
    // while another program holds it.
    int take(const std::string& device);
    void release();

private:
    int m_fd = -1;
};
