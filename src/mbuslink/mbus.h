// mbuslink: M-Bus link layer (EN 13757-2) and application layer records (EN 13757-3).
//
// C-style API on plain structs. No function throws: every failure is a return code and a
// per-thread text available from mbus_error_str(). All functions may be called from several
// threads at once as long as each handle is used by one thread at a time.
#pragma once

#include <cstddef>
#include <ctime>

// ---------------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------------

#define MBUS_FRAME_DATA_LENGTH 252         // most data bytes of a long frame (L = 255)
#define MBUS_FRAME_MAX_LENGTH (MBUS_FRAME_DATA_LENGTH + 9)
#define MBUS_DATA_VARIABLE_HEADER_LENGTH 12
#define MBUS_DATA_FIXED_LENGTH 16
#define MBUS_DATA_RECORD_DIFE_MAX 10
#define MBUS_DATA_RECORD_VIFE_MAX 10
#define MBUS_DATA_RECORD_DATA_MAX 234      // most data bytes one record holds
#define MBUS_DATA_CUSTOM_VIF_MAX 255       // most characters of a plain-text VIF
#define MBUS_SECONDARY_ADDRESS_LENGTH 16

// Frame types (mbus_frame::type, mbus_frame_new, mbus_frame_type)
#define MBUS_FRAME_TYPE_ANY 0
#define MBUS_FRAME_TYPE_ACK 1
#define MBUS_FRAME_TYPE_SHORT 2
#define MBUS_FRAME_TYPE_CONTROL 3
#define MBUS_FRAME_TYPE_LONG 4

// Start and stop bytes
#define MBUS_FRAME_ACK_START 0xE5
#define MBUS_FRAME_SHORT_START 0x10
#define MBUS_FRAME_CONTROL_START 0x68
#define MBUS_FRAME_LONG_START 0x68
#define MBUS_FRAME_STOP 0x16

// Control field
#define MBUS_CONTROL_MASK_SND_NKE 0x40
#define MBUS_CONTROL_MASK_SND_UD 0x53
#define MBUS_CONTROL_MASK_REQ_UD1 0x5A
#define MBUS_CONTROL_MASK_REQ_UD2 0x5B
#define MBUS_CONTROL_MASK_RSP_UD 0x08
#define MBUS_CONTROL_MASK_FCB 0x20        // frame count bit (master to slave)
#define MBUS_CONTROL_MASK_FCV 0x10        // frame count bit valid (master to slave)
#define MBUS_CONTROL_MASK_ACD 0x20        // access demand (slave to master)
#define MBUS_CONTROL_MASK_DFC 0x10        // data flow control (slave to master)
#define MBUS_CONTROL_MASK_DIR 0x40        // set: master to slave
#define MBUS_CONTROL_MASK_DIR_M2S 0x40
#define MBUS_CONTROL_MASK_DIR_S2M 0x00

// Address field
#define MBUS_ADDRESS_NETWORK_LAYER 0xFD   // the device selected by secondary address
#define MBUS_ADDRESS_BROADCAST_REPLY 0xFE
#define MBUS_ADDRESS_BROADCAST_NOREPLY 0xFF

// Control information field
#define MBUS_CONTROL_INFO_APPLICATION_RESET 0x50
#define MBUS_CONTROL_INFO_DATA_SEND 0x51
#define MBUS_CONTROL_INFO_SELECT_SLAVE 0x52
#define MBUS_CONTROL_INFO_ERROR_GENERAL 0x70
#define MBUS_CONTROL_INFO_RESP_VARIABLE 0x72
#define MBUS_CONTROL_INFO_RESP_FIXED 0x73

// Application data types (mbus_frame_data::type)
#define MBUS_DATA_TYPE_FIXED 1
#define MBUS_DATA_TYPE_VARIABLE 2
#define MBUS_DATA_TYPE_ERROR 3

// Data information block
#define MBUS_DIB_DIF_EXTENSION_BIT 0x80
#define MBUS_DIB_DIF_DATA 0x0F                    // data field (length/coding) of a DIF
#define MBUS_DIB_DIF_VARIABLE_LENGTH 0x0D
#define MBUS_DIB_DIF_MANUFACTURER_SPECIFIC 0x0F   // rest of the telegram is manufacturer data
#define MBUS_DIB_DIF_MORE_RECORDS_FOLLOW 0x1F     // as 0x0F, and more records follow
#define MBUS_DIB_DIF_IDLE_FILLER 0x2F
#define MBUS_DIB_VIF_EXTENSION_BIT 0x80
#define MBUS_DIB_VIF_WITHOUT_EXTENSION 0x7F
#define MBUS_DIB_VIF_PLAIN_TEXT 0x7C

// mbus_recv_frame results
#define MBUS_RECV_RESULT_OK 0
#define MBUS_RECV_RESULT_ERROR (-1)    // closed link, read error, bad arguments
#define MBUS_RECV_RESULT_INVALID (-2)  // bytes arrived but form no valid frame
#define MBUS_RECV_RESULT_TIMEOUT (-3)  // nothing arrived within the read timeout

// mbus_select_secondary_address results
#define MBUS_PROBE_ERROR (-1)
#define MBUS_PROBE_NOTHING 0
#define MBUS_PROBE_SINGLE 1
#define MBUS_PROBE_COLLISION 2

// mbus_parse results besides "bytes still missing" (> 0)
#define MBUS_PARSE_COMPLETE 0
#define MBUS_PARSE_INVALID (-1)

// Which frames mbus_recv_frame skips when they are read first (mbus_handle::purge_first_frame)
#define MBUS_FRAME_PURGE_NONE 0
#define MBUS_FRAME_PURGE_S2M 1
#define MBUS_FRAME_PURGE_M2S 2   // default: the echo of our own request some converters produce

#define MBUS_DEFAULT_MAX_DATA_RETRY 3
#define MBUS_DEFAULT_MAX_SEARCH_RETRY 1

// ---------------------------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------------------------

typedef struct _mbus_frame {
    unsigned char start1;
    unsigned char length1;
    unsigned char length2;
    unsigned char start2;
    unsigned char control;
    unsigned char address;
    unsigned char control_information;
    unsigned char checksum;
    unsigned char stop;
    unsigned char data[MBUS_FRAME_DATA_LENGTH];
    size_t data_size;
    int type;                    // MBUS_FRAME_TYPE_*
    time_t timestamp;            // when received (0 for frames built locally)
    struct _mbus_frame* next;    // following frame of a multi-telegram reply, or null
} mbus_frame;

// A zeroed frame of the given type with start/stop bytes set; null on allocation failure.
mbus_frame* mbus_frame_new(int type);
// Frees the frame and every frame chained behind it through next. Null is accepted. Returns 0.
int mbus_frame_free(mbus_frame* frame);
// The frame's MBUS_FRAME_TYPE_*; -1 for null.
int mbus_frame_type(const mbus_frame* frame);

// Packs the frame (type, control, address, control_information, data/data_size) into buf,
// filling in start, lengths, checksum and stop (also stored back into the frame).
// Returns the number of bytes written, or -1 (bad type, data_size too large, buf too small).
int mbus_frame_pack(mbus_frame* frame, unsigned char* buf, size_t size);

// Parses the bytes at the start of buf into frame with full validation.
// Returns MBUS_PARSE_COMPLETE (0) when buf starts with one valid frame (bytes after it are
// ignored; mbus_frame_length tells how many were used), > 0 the number of bytes still missing
// (at least that many), MBUS_PARSE_INVALID (-1) when the bytes can never form a valid frame.
// frame->next is left unchanged.
int mbus_parse(mbus_frame* frame, const unsigned char* buf, size_t len);

// Number of bytes the frame occupies on the wire (1, 5 or 9 + data_size); -1 for a bad frame.
int mbus_frame_length(const mbus_frame* frame);

// True (1) when the control byte belongs to a master-to-slave frame (SND_NKE, SND_UD, REQ_UD*).
int mbus_frame_direction_m2s(const mbus_frame* frame);

// ---------------------------------------------------------------------------------------------
// Application layer (EN 13757-3)
// ---------------------------------------------------------------------------------------------

typedef struct _mbus_data_information_block {
    unsigned char dif;
    unsigned char dife[MBUS_DATA_RECORD_DIFE_MAX];
    size_t ndife;
} mbus_data_information_block;

typedef struct _mbus_value_information_block {
    unsigned char vif;                       // as received, extension bit included
    unsigned char vife[MBUS_DATA_RECORD_VIFE_MAX];
    size_t nvife;
    char custom_vif[MBUS_DATA_CUSTOM_VIF_MAX + 1]; // plain-text VIF in reading order, 0-terminated
} mbus_value_information_block;

typedef struct _mbus_data_record_header {
    mbus_data_information_block dib;
    mbus_value_information_block vib;
} mbus_data_record_header;

typedef struct _mbus_data_record {
    mbus_data_record_header drh;
    unsigned char data[MBUS_DATA_RECORD_DATA_MAX]; // for DIF data field 0x0D: the bytes after LVAR
    size_t data_len;
    unsigned char lvar;                      // LVAR byte of a variable-length record, else 0
    time_t timestamp;
    struct _mbus_data_record* next;
} mbus_data_record;

typedef struct _mbus_data_variable_header {
    unsigned char id_bcd[4];       // least significant byte first, as received
    unsigned char manufacturer[2]; // wire order: low byte, high byte
    unsigned char version;
    unsigned char medium;
    unsigned char access_no;
    unsigned char status;
    unsigned char signature[2];
} mbus_data_variable_header;

typedef struct _mbus_data_variable {
    mbus_data_variable_header header;
    mbus_data_record* record;      // first record, chained through next; owned
    size_t nrecords;
    int more_records_follow;       // 1 when a 0x1F DIF announced a following telegram
} mbus_data_variable;

typedef struct _mbus_data_fixed {
    unsigned char id_bcd[4];
    unsigned char tx_cnt;          // access number
    unsigned char status;
    unsigned char cnt1_type;       // medium/unit bytes
    unsigned char cnt2_type;
    unsigned char cnt1_val[4];
    unsigned char cnt2_val[4];
} mbus_data_fixed;

typedef struct _mbus_frame_data {
    mbus_data_variable data_var;
    mbus_data_fixed data_fix;
    int type;                      // MBUS_DATA_TYPE_*
    int error;                     // error code of a CI 0x70 reply
} mbus_frame_data;

// Decodes the application data of a slave-to-master frame (RSP_UD) into data, which is
// overwritten (any record list already in it is NOT freed). CI 0x72 variable, 0x73 fixed,
// 0x70 error reply. Returns 0, or -1 on any failure (then data holds no records).
// Free data->data_var.record with mbus_data_record_free when done.
int mbus_frame_data_parse(const mbus_frame* frame, mbus_frame_data* data);

// Walks data records in a byte span (any direction, e.g. the data of a CI 0x51 command).
// On success returns 0 and sets *records (list, may be null), *count and, if given,
// *more_records_follow. On failure returns -1 and sets *records to null and *count to 0.
int mbus_data_records_parse(const unsigned char* data, size_t len, mbus_data_record** records,
                            size_t* count, int* more_records_follow);

// Frees a record list (follows next). Null is accepted.
void mbus_data_record_free(mbus_data_record* record);

// Data bytes of a record by its DIF's data field; -1 for variable length (LVAR follows the VIB).
int mbus_dif_data_length(unsigned char dif);

// Data bytes after an LVAR byte of a variable-length record; -1 for a reserved LVAR value.
int mbus_lvar_data_length(unsigned char lvar);

// 16-character secondary address of a long CI 0x72 reply: identification number (8 digits),
// manufacturer bytes in wire order, version, medium, as upper-case hex. Per-thread buffer, valid
// until the next call on the same thread; null (and an error text) for any other frame.
const char* mbus_frame_get_secondary_address(const mbus_frame* frame);

// ---------------------------------------------------------------------------------------------
// Codes and errors
// ---------------------------------------------------------------------------------------------

// (c1-64)*1024 + (c2-64)*32 + (c3-64) of three letters A-Z (either case); 0 for anything else.
unsigned int mbus_manufacturer_id(const char* manufacturer);
// The three letters of a manufacturer id given as low and high byte. Per-thread buffer.
const char* mbus_decode_manufacturer(unsigned char byte1, unsigned char byte2);

// Text of the last error on this thread (never null).
const char* mbus_error_str(void);
// Sets this thread's error text (printf-style).
void mbus_error_str_set(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The system's error number (errno) behind this thread's last error, 0 when it had none. Set
// where a network link could not be connected, so that callers can tell a refused connection
// from a host out of reach.
int mbus_error_errno(void);
// Sets it; call after mbus_error_str_set(), which clears it.
void mbus_error_errno_set(int error);

// ---------------------------------------------------------------------------------------------
// Serial link
// ---------------------------------------------------------------------------------------------

typedef struct _mbus_handle mbus_handle;

// Called with the raw bytes of every frame sent / received (handle->user_data for context).
typedef void (*mbus_frame_event)(mbus_handle* handle, const unsigned char* buf, size_t len);

struct _mbus_handle {
    int max_data_retry;            // default MBUS_DEFAULT_MAX_DATA_RETRY
    int max_search_retry;          // default MBUS_DEFAULT_MAX_SEARCH_RETRY
    int purge_first_frame;         // MBUS_FRAME_PURGE_*, default MBUS_FRAME_PURGE_M2S
    mbus_frame_event send_event;
    mbus_frame_event recv_event;
    void* user_data;               // free for the owner of the handle
    void* serial;                  // internal: the serial port (serial::Serial)
    char* device;                  // internal: copy of the device name
    long long sent_until_us;       // internal: steady clock (us) when the last frame sent had left
    long long received_until_us;   // internal: steady clock (us) when a byte was last read
    void* tcp;                     // internal: the TCP connection when the device is host:port
};

// A link context for the device (e.g. "/dev/ttyUSB0", or "host:port" / "tcp://host:port" for a
// level converter on the network); not yet open. Null on failure.
mbus_handle* mbus_context_serial(const char* device);

// Opens the port at baudrate, 8E1, with libcxx-serial timeouts in milliseconds: inter-byte gap
// (-1: none), read constant + multiplier per byte, write constant + multiplier per byte.
// Returns 0 when open, -1 on failure.
int mbus_serial_connect_with_timeout(mbus_handle* handle, long baudrate, int interByteTimeout,
                                     int readTimeout, int readTimeoutMultiplier, int writeTimeout,
                                     int writeTimeoutMultiplier);
// Plain open with default timeouts for 2400 baud. 0 or -1.
int mbus_connect(mbus_handle* handle);
// Changes the baud rate of the link (300, 600, 1200, 2400, 4800, 9600, 19200, 38400). 0 or -1.
int mbus_serial_set_baudrate(mbus_handle* handle, long baudrate);
// Closes the port. 0, or -1 for a null handle.
int mbus_disconnect(mbus_handle* handle);
// Closes (if open) and frees the context. Null is accepted.
void mbus_context_free(mbus_handle* handle);

void mbus_register_send_event(mbus_handle* handle, mbus_frame_event event);
void mbus_register_recv_event(mbus_handle* handle, mbus_frame_event event);

// Packs and writes the frame. 0, or -1 on failure.
int mbus_send_frame(mbus_handle* handle, mbus_frame* frame);
// Reads one frame into frame (its next pointer is kept). MBUS_RECV_RESULT_* (0, -1, -2, -3).
// Waits for the first byte for the read timeout, and at least until the answer window of the
// last frame sent is over.
int mbus_recv_frame(mbus_handle* handle, mbus_frame* frame);
// As mbus_recv_frame, for the answer to a probe just sent (a selection, a ping): its first byte
// is waited for until wait_us after that frame left the port, however short or long the read
// timeout is (a network converter waits at least the read timeout: the network's own delay is
// unknown). *delay_us, if given, is set to how long after the frame left the first byte was
// read (bytes that were already waiting read as at once), or -1 when nothing came.
int mbus_recv_answer(mbus_handle* handle, mbus_frame* frame, long long wait_us, long long* delay_us);
// 1 when bytes have come in that nothing has read yet, 0 when none, -1 on a line error.
int mbus_input_waiting(mbus_handle* handle);
// Reads and drops whatever still arrives, as long as a slave can still be answering: until the
// answer window (EN 13757-2: 330 bit times + 50 ms) has passed since the last frame sent left
// the port, and the line has then been quiet for the quiet gap below. Shorter than the read
// timeout at usual rates. 1 if anything arrived, else 0.
int mbus_purge_frames(mbus_handle* handle);
// As mbus_purge_frames, but ends as soon as the line has been quiet for the quiet gap, however
// much of the answer window is left (on a network converter the same as mbus_purge_frames).
int mbus_purge_until_quiet(mbus_handle* handle);
// The answer window at a baud rate, in microseconds (0 for a rate of 0).
long long mbus_answer_window_us(long baudrate);
// How long the line must stay quiet after the last byte before a purge ends: two character
// times plus 5 ms for the pty or driver to hand bytes on, in us.
long long mbus_quiet_gap_us(long baudrate);
// Steady clock (microseconds, as std::chrono::steady_clock) when the line last carried a
// byte either way: the end of the last frame sent or the last byte read. 0 before any.
long long mbus_line_quiet_since_us(const mbus_handle* handle);

// REQ_UD2 (10 5B a CS 16). 0 or -1.
int mbus_send_request_frame(mbus_handle* handle, int address);
// SND_NKE (10 40 a CS 16), then mbus_purge_frames if purge is non-zero. 0 or -1.
int mbus_send_ping_frame(mbus_handle* handle, int address, char purge);
// Secondary selection with a 16-character mask (hex digits, F/f wildcards).
// MBUS_PROBE_SINGLE 1, MBUS_PROBE_NOTHING 0, MBUS_PROBE_COLLISION 2, MBUS_PROBE_ERROR -1.
int mbus_select_secondary_address(mbus_handle* handle, const char* mask);
// Fills frame (allocated by the caller) with the selection frame for the mask. 0 or -1.
int mbus_frame_select_secondary_pack(mbus_frame* frame, const char* mask);
// 1 when the 16-character secondary address (as mbus_frame_get_secondary_address writes it) is
// one the 16-character mask selects (F/f: any digit), else 0.
int mbus_secondary_mask_matches(const char* mask, const char* address);
