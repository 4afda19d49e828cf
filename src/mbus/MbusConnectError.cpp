#include "mbus/MbusConnectError.h"

#include <cerrno>

MbusConnectError connectErrorOf(int error, bool network)
{
    if (network) {
        // A name that does not resolve has no error number: it cannot be reached either.
        return error == ECONNREFUSED ? MbusConnectError::HostRefused : MbusConnectError::HostUnreachable;
    }
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return MbusConnectError::NoSuchPort;
    case EACCES:
    case EPERM:
    case EROFS:
        return MbusConnectError::PermissionDenied;
    case EBUSY:
    case EWOULDBLOCK:
        return MbusConnectError::PortBusy;
    case ENOTTY:
    case EISDIR:
        return MbusConnectError::NotASerialPort;
    default:
        return MbusConnectError::Other;
    }
}
