// Serial transport on libcxx-serial: open, send, receive and purge frames.
// libcxx-serial reports failures by exceptions; none may leave this file.
#include "mbuslink/mbus.h"
#include "mbuslink/tcp.h"

#include <serial.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

namespace {

// Bound on purge rounds so a babbling line cannot keep us here forever.
constexpr int kPurgeMaxRounds = 1024;
// Bytes still arriving this long (or a whole frame's time, if longer) after the answer window
// are noise, not a late slave: the purge gives up (reporting that something arrived) instead of
// reading them for seconds.
constexpr long long kPurgeMaxOverrunUs = 500000;
// The next byte of a stream that goes on arrives one character time after the last; this is the
// slack on top of that for the pty or driver handing it on. A USB converter that holds bytes
// longer (latency timer) only splits such a tail: what arrives after the purge is an invalid
// frame to the next read, which repeats its request.
constexpr long long kQuietMarginUs = 5000;

serial::Serial* port(mbus_handle* handle)
{
    return handle ? static_cast<serial::Serial*>(handle->serial) : nullptr;
}

// Time the bytes take on the wire: 11 bits per character (start, 8 data, parity, stop).
std::chrono::microseconds wireTime(size_t bytes, uint32_t baudrate)
{
    if (baudrate == 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(static_cast<long long>(bytes) * 11 * 1000000 / baudrate);
}

long long steadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Returns once the last byte has left the port. A slave cannot answer before that, so the
// read timeout must not start earlier: on a slow line a long frame outlasts the whole timeout.
// tcdrain alone is not enough (pseudo-terminals and many USB converters return at once), so
// the wire time from the start of the write is waited for as well. The result is when (steady
// clock, us) the last byte left, not when the thread woke up again, which on a loaded machine
// is later: the wait for an answer counts from when the answer could first come.
long long waitUntilSent(serial::Serial* s, std::chrono::steady_clock::time_point started, size_t bytes)
{
    uint32_t baudrate = 0;
    try {
        s->flush();
        baudrate = s->getBaudrate();
    } catch (...) {
        // a port that cannot drain still had its bytes written; fall back to the wire time
    }
    const auto drained = std::chrono::steady_clock::now();
    const auto sent = std::max(drained, started + wireTime(bytes, baudrate));
    std::this_thread::sleep_until(sent);
    return std::chrono::duration_cast<std::chrono::microseconds>(sent.time_since_epoch()).count();
}

bool baudrateSupported(long baudrate)
{
    switch (baudrate) {
    case 300: case 600: case 1200: case 2400: case 4800: case 9600: case 19200: case 38400:
        return true;
    default:
        return false;
    }
}

void closePort(mbus_handle* handle)
{
    mbus_tcp_close(handle);
    serial::Serial* s = port(handle);
    if (!s)
        return;
    try {
        if (s->isOpen())
            s->close();
    } catch (...) {
        // closing a dead port: nothing left to do
    }
    delete s;
    handle->serial = nullptr;
}

// Reads up to size bytes within the read timeout. Returns bytes read, or -1 on a line error.
long readBytes(mbus_handle* handle, unsigned char* buf, size_t size)
{
    if (handle && handle->tcp)
        return mbus_tcp_read(handle, buf, size);
    serial::Serial* s = port(handle);
    if (!s) {
        mbus_error_str_set("Serial link is not open.");
        return -1;
    }
    try {
        const long n = static_cast<long>(s->read(buf, size));
        if (n > 0)
            handle->received_until_us = steadyMicroseconds();
        return n;
    } catch (const std::exception& e) {
        mbus_error_str_set("Serial read failed: %s", e.what());
    } catch (...) {
        mbus_error_str_set("Serial read failed.");
    }
    return -1;
}

// Reads what has arrived, at most size bytes, waiting up to the read timeout for the first one.
// Returns bytes read (0: nothing within the timeout), or -1 on a line error.
// libcxx-serial's own multi-byte read, with no inter-byte limit set, sleeps for the time the
// missing bytes take before it reads again, and reckons that time with 12 bits per character
// at even parity instead of 11: every answer would be taken in 9 % later than it has arrived.
// Single-byte reads and reads of bytes already there never sleep.
long readArrived(mbus_handle* handle, unsigned char* buf, size_t size)
{
    if (handle && handle->tcp)
        return mbus_tcp_read(handle, buf, size);
    serial::Serial* s = port(handle);
    if (!s) {
        mbus_error_str_set("Serial link is not open.");
        return -1;
    }
    if (size == 0)
        return 0;
    size_t ready = 0;
    try {
        ready = s->available();
    } catch (const std::exception& e) {
        mbus_error_str_set("Serial read failed: %s", e.what());
        return -1;
    } catch (...) {
        mbus_error_str_set("Serial read failed.");
        return -1;
    }
    if (ready > 0)
        return readBytes(handle, buf, std::min(ready, size));
    const long first = readBytes(handle, buf, 1);
    if (first <= 0 || size == 1)
        return first;
    try {
        ready = s->available();
    } catch (...) {
        ready = 0; // the next read reports a broken port
    }
    if (ready == 0)
        return first;
    const long more = readBytes(handle, buf + 1, std::min(ready, size - 1));
    return more < 0 ? -1 : first + more;
}

// Reads one byte, waiting for it until deadlineUs (steady clock) instead of the read timeout.
long readByteBy(mbus_handle* handle, serial::Serial* s, unsigned char* buf, long long deadlineUs)
{
    serial::Timeout saved;
    try {
        saved = s->getTimeout();
        const long long leftMs = std::max(0LL, (deadlineUs - steadyMicroseconds() + 999) / 1000);
        serial::Timeout wait(saved.inter_byte_timeout, static_cast<uint32_t>(leftMs), 0, saved.write_timeout_constant,
                             saved.write_timeout_multiplier);
        s->setTimeout(wait);
    } catch (...) {
        return readBytes(handle, buf, 1);
    }
    const long n = readBytes(handle, buf, 1);
    try {
        s->setTimeout(saved);
    } catch (...) {
        // the port is gone; the next read reports it
    }
    return n;
}

// Reads the first byte of an answer. A slave may start it until the end of the answer window;
// on a slow line (1150 ms at 300 baud) that is later than a short read timeout, and giving up
// earlier would have the frame sent again while its answer is still to come.
// deadlineUs, when not 0, is the end of the wait instead (a network converter: at least the
// read timeout, as the network's delay comes on top of the line's).
long readFirstByte(mbus_handle* handle, unsigned char* buf, long long deadlineUs)
{
    if (handle->tcp) {
        const long baudrate = mbus_tcp_baudrate(handle);
        if (deadlineUs == 0 && handle->sent_until_us > 0 && baudrate > 0)
            deadlineUs = handle->sent_until_us + mbus_answer_window_us(baudrate);
        return mbus_tcp_read_until(handle, buf, 1, deadlineUs);
    }
    serial::Serial* s = port(handle);
    if (s && deadlineUs != 0)
        return readByteBy(handle, s, buf, deadlineUs);
    if (!s || handle->sent_until_us <= 0)
        return readBytes(handle, buf, 1);
    long baudrate = 0;
    long readTimeoutMs = 0;
    try {
        baudrate = static_cast<long>(s->getBaudrate());
        readTimeoutMs = static_cast<long>(s->getTimeout().read_timeout_constant);
    } catch (...) {
        return readBytes(handle, buf, 1);
    }
    const long long windowEnd = handle->sent_until_us + mbus_answer_window_us(baudrate);
    if (windowEnd - steadyMicroseconds() <= 1000LL * readTimeoutMs)
        return readBytes(handle, buf, 1);
    return readByteBy(handle, s, buf, windowEnd);
}

// Reads one frame without the echo rule. MBUS_RECV_RESULT_*. firstByteDeadlineUs: as for
// readFirstByte; *firstByteUs, if given, is set to when the first byte was read.
int recvOne(mbus_handle* handle, mbus_frame* frame, long long firstByteDeadlineUs = 0, long long* firstByteUs = nullptr)
{
    unsigned char buf[MBUS_FRAME_MAX_LENGTH];
    size_t len = 0;
    long n = readFirstByte(handle, buf, firstByteDeadlineUs);
    if (n < 0)
        return MBUS_RECV_RESULT_ERROR;
    if (n == 0) {
        mbus_error_str_set("No data received within the read timeout.");
        return MBUS_RECV_RESULT_TIMEOUT;
    }
    if (firstByteUs)
        *firstByteUs = steadyMicroseconds();
    len = 1;

    mbus_frame parsed;
    std::memset(&parsed, 0, sizeof parsed);
    for (;;) {
        const int missing = mbus_parse(&parsed, buf, len);
        if (missing == MBUS_PARSE_COMPLETE)
            break;
        if (missing < 0 || len + static_cast<size_t>(missing) > sizeof buf) {
            if (handle->recv_event)
                handle->recv_event(handle, buf, len);
            return MBUS_RECV_RESULT_INVALID;
        }
        n = readArrived(handle, buf + len, static_cast<size_t>(missing));
        if (n < 0)
            return MBUS_RECV_RESULT_ERROR;
        if (n == 0) {
            if (handle->recv_event)
                handle->recv_event(handle, buf, len);
            mbus_error_str_set("Incomplete frame: %zu bytes received, %d missing.", len, missing);
            return MBUS_RECV_RESULT_INVALID;
        }
        len += static_cast<size_t>(n);
    }

    if (handle->recv_event)
        handle->recv_event(handle, buf, len);
    mbus_frame* next = frame->next;
    *frame = parsed;
    frame->next = next;
    frame->timestamp = std::time(nullptr);
    return MBUS_RECV_RESULT_OK;
}

} // namespace

mbus_handle* mbus_context_serial(const char* device)
{
    if (!device || !*device) {
        mbus_error_str_set("No serial device given.");
        return nullptr;
    }
    auto* handle = static_cast<mbus_handle*>(std::calloc(1, sizeof(mbus_handle)));
    if (!handle) {
        mbus_error_str_set("Failed to allocate M-Bus handle.");
        return nullptr;
    }
    const size_t n = std::strlen(device);
    handle->device = static_cast<char*>(std::malloc(n + 1));
    if (!handle->device) {
        std::free(handle);
        mbus_error_str_set("Failed to allocate M-Bus handle.");
        return nullptr;
    }
    std::memcpy(handle->device, device, n + 1);
    handle->max_data_retry = MBUS_DEFAULT_MAX_DATA_RETRY;
    handle->max_search_retry = MBUS_DEFAULT_MAX_SEARCH_RETRY;
    handle->purge_first_frame = MBUS_FRAME_PURGE_M2S;
    return handle;
}

int mbus_serial_connect_with_timeout(mbus_handle* handle, long baudrate, int interByteTimeout,
                                     int readTimeout, int readTimeoutMultiplier, int writeTimeout,
                                     int writeTimeoutMultiplier)
{
    if (!handle || !handle->device) {
        mbus_error_str_set("Invalid M-Bus handle.");
        return -1;
    }
    if (mbus_tcp_device(handle->device)) {
        // The converter sets the line's baud rate itself; the link times frames by it.
        closePort(handle);
        return mbus_tcp_connect(handle, baudrateSupported(baudrate) ? baudrate : 0, interByteTimeout, readTimeout,
                                readTimeoutMultiplier, writeTimeout, writeTimeoutMultiplier);
    }
    if (!baudrateSupported(baudrate)) {
        mbus_error_str_set("Unsupported baud rate %ld.", baudrate);
        return -1;
    }
    // Unsigned in libcxx-serial: a negative value would become a wait of weeks.
    if (readTimeout < 0 || readTimeoutMultiplier < 0 || writeTimeout < 0
        || writeTimeoutMultiplier < 0) {
        mbus_error_str_set("Invalid serial timeouts (read %d + %d/byte, write %d + %d/byte).",
                           readTimeout, readTimeoutMultiplier, writeTimeout,
                           writeTimeoutMultiplier);
        return -1;
    }
    closePort(handle);

    serial::Timeout timeout(interByteTimeout < 0 ? serial::Timeout::max()
                                                 : static_cast<uint32_t>(interByteTimeout),
                            static_cast<uint32_t>(readTimeout),
                            static_cast<uint32_t>(readTimeoutMultiplier),
                            static_cast<uint32_t>(writeTimeout),
                            static_cast<uint32_t>(writeTimeoutMultiplier));
    serial::Serial* s = nullptr;
    try {
        s = new serial::Serial();
        s->setPort(handle->device);
        s->setBaudrate(static_cast<uint32_t>(baudrate));
        s->setTimeout(timeout);
        s->setBytesize(serial::eightbits);
        s->setParity(serial::parity_even);
        s->setStopbits(serial::stopbits_one);
        s->setFlowcontrol(serial::flowcontrol_none);
        s->open();
        if (!s->isOpen()) {
            mbus_error_str_set("Failed to open serial port %s.", handle->device);
            delete s;
            return -1;
        }
        // What the line carried before we opened it (noise, answers to another master) is
        // no answer of ours.
        s->flushInput();
    } catch (const std::exception& e) {
        mbus_error_str_set("Failed to open serial port %s: %s", handle->device, e.what());
        delete s;
        return -1;
    } catch (...) {
        mbus_error_str_set("Failed to open serial port %s.", handle->device);
        delete s;
        return -1;
    }
    handle->serial = s;
    return 0;
}

int mbus_connect(mbus_handle* handle)
{
    return mbus_serial_connect_with_timeout(handle, 2400, -1, 300, 0, 300, 0);
}

int mbus_serial_set_baudrate(mbus_handle* handle, long baudrate)
{
    if (handle && handle->tcp) {
        // Set on the converter, not through the connection; frames are timed by it.
        mbus_tcp_set_baudrate(handle, baudrateSupported(baudrate) ? baudrate : 0);
        return 0;
    }
    serial::Serial* s = port(handle);
    if (!s) {
        mbus_error_str_set("Serial link is not open.");
        return -1;
    }
    if (!baudrateSupported(baudrate)) {
        mbus_error_str_set("Unsupported baud rate %ld.", baudrate);
        return -1;
    }
    try {
        s->setBaudrate(static_cast<uint32_t>(baudrate));
        return 0;
    } catch (const std::exception& e) {
        mbus_error_str_set("Failed to set baud rate %ld: %s", baudrate, e.what());
    } catch (...) {
        mbus_error_str_set("Failed to set baud rate %ld.", baudrate);
    }
    return -1;
}

int mbus_disconnect(mbus_handle* handle)
{
    if (!handle) {
        mbus_error_str_set("Invalid M-Bus handle.");
        return -1;
    }
    closePort(handle);
    return 0;
}

void mbus_context_free(mbus_handle* handle)
{
    if (!handle)
        return;
    closePort(handle);
    std::free(handle->device);
    std::free(handle);
}

void mbus_register_send_event(mbus_handle* handle, mbus_frame_event event)
{
    if (handle)
        handle->send_event = event;
}

void mbus_register_recv_event(mbus_handle* handle, mbus_frame_event event)
{
    if (handle)
        handle->recv_event = event;
}

int mbus_send_frame(mbus_handle* handle, mbus_frame* frame)
{
    if (handle && handle->tcp)
        return mbus_tcp_send_frame(handle, frame);
    serial::Serial* s = port(handle);
    if (!s) {
        mbus_error_str_set("Serial link is not open.");
        return -1;
    }
    unsigned char buf[MBUS_FRAME_MAX_LENGTH];
    const int len = mbus_frame_pack(frame, buf, sizeof buf);
    if (len < 0)
        return -1;
    const auto started = std::chrono::steady_clock::now();
    try {
        const size_t written = s->write(buf, static_cast<size_t>(len));
        if (written != static_cast<size_t>(len)) {
            mbus_error_str_set("Only %zu of %d bytes written.", written, len);
            return -1;
        }
    } catch (const std::exception& e) {
        mbus_error_str_set("Serial write failed: %s", e.what());
        return -1;
    } catch (...) {
        mbus_error_str_set("Serial write failed.");
        return -1;
    }
    if (handle->send_event)
        handle->send_event(handle, buf, static_cast<size_t>(len));
    handle->sent_until_us = waitUntilSent(s, started, static_cast<size_t>(len));
    return 0;
}

namespace {

// mbus_recv_frame and mbus_recv_answer: one frame, the echo rule applied.
int receive(mbus_handle* handle, mbus_frame* frame, long long firstByteDeadlineUs, long long* firstByteUs)
{
    if (!handle || !frame) {
        mbus_error_str_set("Invalid handle or frame.");
        return MBUS_RECV_RESULT_ERROR;
    }
    int result = recvOne(handle, frame, firstByteDeadlineUs, firstByteUs);
    if (result == MBUS_RECV_RESULT_OK) {
        const bool m2s = mbus_frame_direction_m2s(frame) != 0;
        const bool s2m = !m2s && frame->type != MBUS_FRAME_TYPE_ACK;
        if ((handle->purge_first_frame == MBUS_FRAME_PURGE_M2S && m2s)
            || (handle->purge_first_frame == MBUS_FRAME_PURGE_S2M && s2m))
            result = recvOne(handle, frame, firstByteDeadlineUs, firstByteUs);
    }
    return result;
}

} // namespace

int mbus_recv_frame(mbus_handle* handle, mbus_frame* frame)
{
    return receive(handle, frame, 0, nullptr);
}

int mbus_recv_answer(mbus_handle* handle, mbus_frame* frame, long long wait_us, long long* delay_us)
{
    // Before any frame was sent there is no answer window to wait in: the read timeout applies.
    const long long sentUntil = handle ? handle->sent_until_us : 0;
    const long long deadline = sentUntil > 0 ? sentUntil + std::max(0LL, wait_us) : 0;
    long long firstByte = 0;
    const int result = receive(handle, frame, deadline, &firstByte);
    if (delay_us)
        *delay_us = result == MBUS_RECV_RESULT_OK || result == MBUS_RECV_RESULT_INVALID ? firstByte - sentUntil : -1;
    return result;
}

int mbus_input_waiting(mbus_handle* handle)
{
    if (handle && handle->tcp)
        return mbus_tcp_input_waiting(handle);
    serial::Serial* s = port(handle);
    if (!s) {
        mbus_error_str_set("Serial link is not open.");
        return -1;
    }
    try {
        return s->available() > 0 ? 1 : 0;
    } catch (const std::exception& e) {
        mbus_error_str_set("Serial read failed: %s", e.what());
    } catch (...) {
        mbus_error_str_set("Serial read failed.");
    }
    return -1;
}

long long mbus_quiet_gap_us(long baudrate)
{
    return (baudrate > 0 ? 22LL * 1000000 / baudrate : 0) + kQuietMarginUs;
}

long long mbus_line_quiet_since_us(const mbus_handle* handle)
{
    return handle ? std::max(handle->sent_until_us, handle->received_until_us) : 0;
}

long long mbus_answer_window_us(long baudrate)
{
    if (baudrate <= 0)
        return 0;
    return 330LL * 1000000 / baudrate + 50000;
}

namespace {

// Reads and drops what arrives until the line is quiet (and, with wholeWindow, the answer window
// of the last frame sent is over). 1 if anything arrived.
int purge(mbus_handle* handle, bool wholeWindow)
{
    if (handle && handle->tcp)
        return mbus_tcp_purge_frames(handle);
    serial::Serial* s = port(handle);
    if (!s)
        return 0;
    long baudrate = 0;
    serial::Timeout saved;
    try {
        baudrate = static_cast<long>(s->getBaudrate());
        saved = s->getTimeout();
    } catch (...) {
        return 0;
    }
    // A second slave answering the same frame starts within the answer window after our frame
    // left; bytes that keep coming are read on until the line falls quiet.
    const long long gap = mbus_quiet_gap_us(baudrate);
    long long deadline = steadyMicroseconds() + gap;
    if (wholeWindow)
        deadline = std::max(deadline, handle->sent_until_us + mbus_answer_window_us(baudrate));
    // A colliding answer can run on for a whole frame: on a slow line that is seconds.
    const long long giveUp =
        deadline + std::max<long long>(kPurgeMaxOverrunUs, wireTime(MBUS_FRAME_MAX_LENGTH, baudrate).count());
    unsigned char buf[256];
    int received = 0;
    for (int round = 0; round < kPurgeMaxRounds; ++round) {
        const long long remaining = deadline - steadyMicroseconds();
        if (remaining <= 0)
            break;
        try {
            serial::Timeout wait(serial::Timeout::max(), static_cast<uint32_t>((remaining + 999) / 1000), 0,
                                 saved.write_timeout_constant, saved.write_timeout_multiplier);
            s->setTimeout(wait);
        } catch (...) {
            break;
        }
        long n = readBytes(handle, buf, 1);
        if (n <= 0)
            break;
        size_t more = 0;
        try {
            more = s->available();
        } catch (...) {
            more = 0;
        }
        if (more > sizeof buf - 1)
            more = sizeof buf - 1;
        if (more > 0) {
            const long m = readBytes(handle, buf + 1, more);
            if (m > 0)
                n += m;
        }
        received = 1;
        if (handle->recv_event)
            handle->recv_event(handle, buf, static_cast<size_t>(n));
        deadline = std::min(giveUp, std::max(deadline, steadyMicroseconds() + gap));
    }
    try {
        s->setTimeout(saved);
    } catch (...) {
        // the port is gone; the next read reports it
    }
    return received;
}

} // namespace

int mbus_purge_frames(mbus_handle* handle)
{
    return purge(handle, true);
}

int mbus_purge_until_quiet(mbus_handle* handle)
{
    return purge(handle, false);
}
