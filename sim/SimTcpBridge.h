#pragma once
// A level converter on the network: passes bytes between one TCP client on the loopback
// address and the simulated line's serial device, unchanged and at once. A new client takes
// the place of the one before (as converters that serve one master do). The device is open
// only while a client is connected, so the line can be used through its pty the rest of the time.

#include <memory>
#include <string>

namespace sim {

class SimTcpBridgeImpl;

class SimTcpBridge {
public:
    SimTcpBridge();
    ~SimTcpBridge();  // stops
    SimTcpBridge(const SimTcpBridge &) = delete;
    SimTcpBridge &operator=(const SimTcpBridge &) = delete;

    // Opens device (the line's serial side) and listens on 127.0.0.1:port (0: a free port).
    // Returns the port listened on, or 0 on failure (see lastError()).
    int start(const std::string &device, int port, int baud = 2400);
    void stop();
    int port() const;
    std::string lastError() const;

    // Drops the connection of the current client, as a network fault would (tests).
    void dropClient();
    // Number of clients accepted so far.
    int acceptedClients() const;

private:
    std::unique_ptr<SimTcpBridgeImpl> d;
};

}  // namespace sim
