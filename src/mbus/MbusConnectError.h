#pragma once

#include <string>

// Why connect() could not open the line, in the terms the user can act on.
enum class MbusConnectError {
    None,
    NoPort,           // no port name given
    NoSuchPort,       // nothing at that path (unplugged converter, typing error)
    PermissionDenied, // the user may not open it (not in the group dialout)
    PortBusy,         // another program holds it
    NotASerialPort,   // it exists but is no serial port
    HostRefused,      // the network converter's host refused the connection
    HostUnreachable,  // the host cannot be found or reached
    Other,
};

// The kind of failure behind the system's error number (errno, 0 when none is known) of
// opening a serial device or connecting to a network converter.
MbusConnectError connectErrorOf(int error, bool network);
