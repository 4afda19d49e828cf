#pragma once
// The pseudo-terminal a simulated line is served on. The simulator keeps a slave descriptor
// open itself, so a master closing and reopening the port never hangs up the line.

#include <string>

namespace sim {

class SimPty {
public:
    SimPty() = default;
    ~SimPty();
    SimPty(const SimPty &) = delete;
    SimPty &operator=(const SimPty &) = delete;

    bool open(std::string &error);
    void close();
    int masterFd() const { return master_; }
    const std::string &slavePath() const { return slavePath_; }
    // The baud rate the port's user set on the slave side; 0 if unknown.
    int baudRate() const;

    // Makes path a symbolic link to the slave device (replacing an old link, never a file).
    bool makeLink(const std::string &path, std::string &error);
    void removeLink();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string link_;
};

}  // namespace sim
