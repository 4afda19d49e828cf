// Link layer frames (EN 13757-2): allocation, packing and validating parse.
#include "mbuslink/mbus.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Whitelist of control bytes used by mbus_parse. SND_NKE is matched exactly, before the frame
// count bit is masked, so 0x60 is refused.
bool controlKnown(unsigned char c)
{
    if (c == MBUS_CONTROL_MASK_SND_NKE)
        return true;
    // A master toggles this bit between requests, so 0x5B and 0x7B must both pass as REQ_UD2.
    const unsigned char withoutFcb = static_cast<unsigned char>(c & ~MBUS_CONTROL_MASK_FCB);
    if (withoutFcb == MBUS_CONTROL_MASK_SND_UD || withoutFcb == MBUS_CONTROL_MASK_REQ_UD1
        || withoutFcb == MBUS_CONTROL_MASK_REQ_UD2)
        return true;
    // RSP_UD with any combination of ACD and DFC
    return (c & 0xCF) == MBUS_CONTROL_MASK_RSP_UD;
}

// Sum modulo 256 from the control byte to the last data byte; start, length and stop bytes stay
// out. Control 0x53, address 0xFE and control information 0x51 add up to 0x1A2 and give 0xA2. It
// trusts data_size, so mbus_frame_pack bounds that first.
unsigned char checksum(const mbus_frame* f)
{
    unsigned int sum = f->control + f->address;
    if (f->type == MBUS_FRAME_TYPE_CONTROL || f->type == MBUS_FRAME_TYPE_LONG) {
        sum += f->control_information;
        for (size_t i = 0; i < f->data_size; ++i)
            sum += f->data[i];
    }
    return static_cast<unsigned char>(sum & 0xFF);
}

// An ACK is a single byte and gets no stop byte; type ANY is left without either.
void setStartStop(mbus_frame* f)
{
    switch (f->type) {
    case MBUS_FRAME_TYPE_ACK:
        f->start1 = MBUS_FRAME_ACK_START;
        break;
    case MBUS_FRAME_TYPE_SHORT:
        f->start1 = MBUS_FRAME_SHORT_START;
        f->stop = MBUS_FRAME_STOP;
        break;
    case MBUS_FRAME_TYPE_CONTROL:
    case MBUS_FRAME_TYPE_LONG:
        f->start1 = f->start2 = MBUS_FRAME_LONG_START;
        f->stop = MBUS_FRAME_STOP;
        break;
    default:
        break;
    }
}

} // namespace

mbus_frame* mbus_frame_new(int type)
{
    // ANY is accepted as a blank frame, for example as a target for mbus_parse, but cannot be
    // packed until its type is set.
    if (type < MBUS_FRAME_TYPE_ANY || type > MBUS_FRAME_TYPE_LONG) {
        mbus_error_str_set("Unknown frame type %d.", type);
        return nullptr;
    }
    auto* f = static_cast<mbus_frame*>(std::calloc(1, sizeof(mbus_frame)));
    if (!f) {
        mbus_error_str_set("Failed to allocate M-Bus frame.");
        return nullptr;
    }
    f->type = type;
    setStartStop(f);
    // The length field counts control, address and control information, hence 3 without data. A
    // long frame gets its lengths when it is packed.
    if (type == MBUS_FRAME_TYPE_CONTROL)
        f->length1 = f->length2 = 3;
    return f;
}

// Every frame in the chain goes to free(), so each must come from mbus_frame_new and not from the
// stack.
int mbus_frame_free(mbus_frame* frame)
{
    // Iterative so a long (or hostile) chain cannot exhaust the stack.
    while (frame) {
        mbus_frame* next = frame->next;
        std::free(frame);
        frame = next;
    }
    return 0;
}

int mbus_frame_type(const mbus_frame* frame)
{
    return frame ? frame->type : -1;
}

// Reads one bit of the control byte. An ACK has no control byte, so 0 for it, as for null, does
// not show that a slave sent it.
int mbus_frame_direction_m2s(const mbus_frame* frame)
{
    if (!frame || (frame->type != MBUS_FRAME_TYPE_SHORT && frame->type != MBUS_FRAME_TYPE_CONTROL
                   && frame->type != MBUS_FRAME_TYPE_LONG))
        return 0;
    return (frame->control & MBUS_CONTROL_MASK_DIR) ? 1 : 0;
}

// The 9 fixed bytes are two start, two length, control, address, control information, checksum and
// stop.
int mbus_frame_length(const mbus_frame* frame)
{
    if (!frame)
        return -1;
    switch (frame->type) {
    case MBUS_FRAME_TYPE_ACK:
        return 1;
    case MBUS_FRAME_TYPE_SHORT:
        return 5;
    case MBUS_FRAME_TYPE_CONTROL:
        return 9;
    case MBUS_FRAME_TYPE_LONG:
        // Checked before the cast to int, and mbus_frame_pack relies on it to refuse an oversized
        // data_size before copying.
        if (frame->data_size > MBUS_FRAME_DATA_LENGTH)
            return -1;
        return static_cast<int>(9 + frame->data_size);
    default:
        return -1;
    }
}

int mbus_frame_pack(mbus_frame* frame, unsigned char* buf, size_t size)
{
    if (!frame || !buf) {
        mbus_error_str_set("Invalid frame or buffer.");
        return -1;
    }
    // mbus_frame_length reports 9 for a control frame whatever its data_size, so without this test
    // the copy below could run past the size checked.
    if (frame->type == MBUS_FRAME_TYPE_CONTROL && frame->data_size != 0) {
        mbus_error_str_set("A control frame carries no data.");
        return -1;
    }
    const int length = mbus_frame_length(frame);
    if (length < 0) {
        mbus_error_str_set("Cannot pack frame of type %d with %zu data bytes.", frame->type,
                           frame->data_size);
        return -1;
    }
    // This one check covers all the writes below, which do not test the buffer again.
    if (size < static_cast<size_t>(length)) {
        mbus_error_str_set("Buffer of %zu bytes too small for a frame of %d bytes.", size, length);
        return -1;
    }
    // Set again because the caller may have changed the type since the frame was created.
    setStartStop(frame);
    size_t n = 0;
    switch (frame->type) {
    case MBUS_FRAME_TYPE_ACK:
        buf[n++] = frame->start1;
        break;
    case MBUS_FRAME_TYPE_SHORT:
        frame->checksum = checksum(frame);
        buf[n++] = frame->start1;
        buf[n++] = frame->control;
        buf[n++] = frame->address;
        buf[n++] = frame->checksum;
        buf[n++] = frame->stop;
        break;
    // Other types cannot get here: mbus_frame_length has already returned -1 for them.
    default: // control and long
        // At the limit of 252 data bytes this is 255, the most the length byte can hold.
        frame->length1 = frame->length2 = static_cast<unsigned char>(3 + frame->data_size);
        // Must follow the caller's last change to the fields it sums; changing the frame after
        // packing leaves the stored checksum stale.
        frame->checksum = checksum(frame);
        buf[n++] = frame->start1;
        buf[n++] = frame->length1;
        buf[n++] = frame->length2;
        buf[n++] = frame->start2;
        buf[n++] = frame->control;
        buf[n++] = frame->address;
        buf[n++] = frame->control_information;
        if (frame->data_size > 0)
            std::memcpy(buf + n, frame->data, frame->data_size);
        n += frame->data_size;
        buf[n++] = frame->checksum;
        buf[n++] = frame->stop;
        break;
    }
    return static_cast<int>(n);
}

// All checks run on buf, and frame is written only once they have passed, so an incomplete or
// invalid buffer leaves it as it was. A reader can append bytes and call again with the whole
// buffer until the result is no longer positive.
int mbus_parse(mbus_frame* frame, const unsigned char* buf, size_t len)
{
    if (!frame || (!buf && len > 0)) {
        mbus_error_str_set("Invalid frame or buffer.");
        return MBUS_PARSE_INVALID;
    }
    if (len == 0)
        return 1;

    switch (buf[0]) {
    case MBUS_FRAME_ACK_START: {
        // The link is saved across the memset so that a frame already in a chain keeps its
        // successor; the timestamp is cleared with the rest.
        mbus_frame* next = frame->next;
        std::memset(frame, 0, sizeof *frame);
        frame->next = next;
        frame->type = MBUS_FRAME_TYPE_ACK;
        frame->start1 = buf[0];
        return MBUS_PARSE_COMPLETE;
    }
    case MBUS_FRAME_SHORT_START: {
        if (len < 5)
            return static_cast<int>(5 - len);
        if (buf[4] != MBUS_FRAME_STOP) {
            mbus_error_str_set("Invalid stop byte 0x%02X in short frame.", buf[4]);
            return MBUS_PARSE_INVALID;
        }
        // The addition is done in int, so the cast is needed: 0x5B + 0xFE is 0x159 and has to
        // match a checksum of 0x59.
        if (static_cast<unsigned char>(buf[1] + buf[2]) != buf[3]) {
            mbus_error_str_set("Checksum mismatch in short frame.");
            return MBUS_PARSE_INVALID;
        }
        if (!controlKnown(buf[1])) {
            mbus_error_str_set("Unknown control field 0x%02X.", buf[1]);
            return MBUS_PARSE_INVALID;
        }
        mbus_frame* next = frame->next;
        std::memset(frame, 0, sizeof *frame);
        frame->next = next;
        frame->type = MBUS_FRAME_TYPE_SHORT;
        frame->start1 = buf[0];
        frame->control = buf[1];
        frame->address = buf[2];
        frame->checksum = buf[3];
        frame->stop = buf[4];
        return MBUS_PARSE_COMPLETE;
    }
    case MBUS_FRAME_LONG_START: {
        // Reject a bad header as early as its bytes allow, so a reader does not wait for more.
        if (len >= 2 && buf[1] < 3) {
            mbus_error_str_set("Invalid length field 0x%02X.", buf[1]);
            return MBUS_PARSE_INVALID;
        }
        if (len >= 3 && buf[1] != buf[2]) {
            mbus_error_str_set("Length fields differ: 0x%02X/0x%02X.", buf[1], buf[2]);
            return MBUS_PARSE_INVALID;
        }
        // The real length is not used yet, so the answer is a lower bound: with one byte in, 8
        // more. Once four bytes are there, a longer frame asks for the rest.
        if (len < 4)
            return static_cast<int>(9 - len); // at least a control frame
        const unsigned char l1 = buf[1];
        const unsigned char l2 = buf[2];
        if (l1 != l2 || l1 < 3) {
            mbus_error_str_set("Invalid length fields 0x%02X/0x%02X.", l1, l2);
            return MBUS_PARSE_INVALID;
        }
        if (buf[3] != MBUS_FRAME_LONG_START) {
            mbus_error_str_set("Invalid second start byte 0x%02X.", buf[3]);
            return MBUS_PARSE_INVALID;
        }
        // The 6 bytes outside the length count are the four header bytes, checksum and stop. A
        // length field of 15 makes 21 bytes, so with 10 received the result is 11.
        const size_t total = static_cast<size_t>(l1) + 6;
        if (len < total)
            return static_cast<int>(total - len);
        if (buf[total - 1] != MBUS_FRAME_STOP) {
            mbus_error_str_set("Invalid stop byte 0x%02X in long frame.", buf[total - 1]);
            return MBUS_PARSE_INVALID;
        }
        unsigned int sum = 0;
        // Runs from the control byte to the last data byte, the same span that checksum() adds up
        // when packing.
        for (size_t i = 4; i < total - 2; ++i)
            sum += buf[i];
        if (static_cast<unsigned char>(sum & 0xFF) != buf[total - 2]) {
            mbus_error_str_set("Checksum mismatch in long frame.");
            return MBUS_PARSE_INVALID;
        }
        if (!controlKnown(buf[4])) {
            mbus_error_str_set("Unknown control field 0x%02X.", buf[4]);
            return MBUS_PARSE_INVALID;
        }
        mbus_frame* next = frame->next;
        std::memset(frame, 0, sizeof *frame);
        frame->next = next;
        // Both kinds share the start byte 0x68; only a length of 3, meaning no data, tells a
        // control frame apart.
        frame->type = l1 == 3 ? MBUS_FRAME_TYPE_CONTROL : MBUS_FRAME_TYPE_LONG;
        frame->start1 = buf[0];
        frame->length1 = l1;
        frame->length2 = l2;
        frame->start2 = buf[3];
        frame->control = buf[4];
        frame->address = buf[5];
        frame->control_information = buf[6];
        frame->data_size = static_cast<size_t>(l1) - 3;
        // The length field is at most 255, so data_size is at most 252 and fits the array.
        if (frame->data_size > 0)
            std::memcpy(frame->data, buf + 7, frame->data_size);
        frame->checksum = buf[total - 2];
        frame->stop = buf[total - 1];
        return MBUS_PARSE_COMPLETE;
    }
    default:
        mbus_error_str_set("Invalid start byte 0x%02X.", buf[0]);
        return MBUS_PARSE_INVALID;
    }
}
