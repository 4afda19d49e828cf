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
// least 1 s). baudrate is the rate of the M-Bus line behind the converter, set on the converter
// itself: frames are timed by it on the line (0: unknown, frames are taken as sent at once).
// 0, or -1 with an error text.
int mbus_tcp_connect(mbus_handle* handle, long baudrate, int interByteTimeout, int readTimeout,
                     int readTimeoutMultiplier, int writeTimeout, int writeTimeoutMultiplier);
// The line's rate frames are timed by (0: unknown), given at connect or changed later.
long mbus_tcp_baudrate(const mbus_handle* handle);
void mbus_tcp_set_baudrate(mbus_handle* handle, long baudrate);
// Closes the connection, if any.
void mbus_tcp_close(mbus_handle* handle);

// Up to size bytes within the read timeout: the count read (0 when nothing came), or -1 when
// the connection failed or the other end closed it.
long mbus_tcp_read(mbus_handle* handle, unsigned char* buf, size_t size);
// As mbus_tcp_read, but waiting at least until deadlineUs (steady clock, microseconds).
long mbus_tcp_read_until(mbus_handle* handle, unsigned char* buf, size_t size, long long deadlineUs);
// Packs and sends the frame, and returns once the converter has put it on the line: with a
// known baud rate the frame's time on the wire is waited for, so that the read timeout starts
// when a slave can first answer, as on a serial port. 0 or -1.
int mbus_tcp_send_frame(mbus_handle* handle, mbus_frame* frame);
// 1 when bytes have come in that nothing has read yet, 0 when none, -1 on an error.
int mbus_tcp_input_waiting(mbus_handle* handle);
// As mbus_purge_frames, waiting out the whole read timeout after the last frame sent: the
// network's delay comes on top of the line's answer window.
int mbus_tcp_purge_frames(mbus_handle* handle);
