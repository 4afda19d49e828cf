// TCP transport of the link: an M-Bus level converter on the network that passes the line's
// bytes through a TCP port. Used by serial.cpp when the device is written host:port or
// tcp://host:port; same frames, same handle, same error reporting as a serial port.
#pragma once

#include "mbuslink/mbus.h"

#include <cstddef>

// 1 when the device text names a TCP endpoint: "tcp://HOST:PORT", or "HOST:PORT" without any
// path separator (so "/dev/serial/by-path/...:1.0" stays a serial device). HOST is a name, an
// IPv4 address or an IPv6 address in brackets; PORT is 1 to 65535.
int mbus_tcp_device(const char* device);

// Splits a TCP device text into host (brackets removed) and port. 0, or -1 with an error text.
int mbus_tcp_parse_address(const char* device, char* host, size_t hostSize, unsigned* port);

// Connects handle->device. The read timeout (constant + multiplier per byte) bounds every read
// as on a serial port; the write timeout bounds every write and the connection attempt (at
// least 1 s). 0, or -1 with an error text.
int mbus_tcp_connect(mbus_handle* handle, int interByteTimeout, int readTimeout, int readTimeoutMultiplier,
                     int writeTimeout, int writeTimeoutMultiplier);
// Closes the connection, if any.
void mbus_tcp_close(mbus_handle* handle);

// Up to size bytes within the read timeout: the count read (0 when nothing came), or -1 when
// the connection failed or the other end closed it.
long mbus_tcp_read(mbus_handle* handle, unsigned char* buf, size_t size);
// Packs and sends the frame. 0 or -1.
int mbus_tcp_send_frame(mbus_handle* handle, mbus_frame* frame);
// As mbus_purge_frames; the answer window is the read timeout, as bytes over TCP have no
// baud rate to time them by.
int mbus_tcp_purge_frames(mbus_handle* handle);
