// Requests of the master: REQ_UD2, SND_NKE and secondary selection.
#include "mbuslink/mbus.h"

#include <cctype>
#include <cstring>

namespace {

// Accepts both letter cases, so 'F' and 'f' both give 15. Any other character gives -1, which the
// mask parser relies on to stop.
int hexNibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The address stays an int until its range is checked, because the cast to a byte would silently
// turn 256 into 0.
int sendShort(mbus_handle* handle, unsigned char control, int address)
{
    if (address < 0 || address > 0xFF) {
        mbus_error_str_set("Invalid address %d.", address);
        return -1;
    }
    mbus_frame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.type = MBUS_FRAME_TYPE_SHORT;
    frame.control = control;
    frame.address = static_cast<unsigned char>(address);
    return mbus_send_frame(handle, &frame) == 0 ? 0 : -1;
}

} // namespace

int mbus_send_request_frame(mbus_handle* handle, int address)
{
    return sendShort(handle, MBUS_CONTROL_MASK_REQ_UD2, address);
}

int mbus_send_ping_frame(mbus_handle* handle, int address, char purge)
{
    if (sendShort(handle, MBUS_CONTROL_MASK_SND_NKE, address) != 0)
        return -1;
    // The slave's answer is drained and dropped, not checked, so a return of 0 says only that the
    // frame was sent.
    if (purge)
        mbus_purge_frames(handle);
    return 0;
}

// The whole mask is checked before the frame is touched, so a failed call leaves the caller's
// frame as it was.
int mbus_frame_select_secondary_pack(mbus_frame* frame, const char* mask)
{
    if (!frame || !mask) {
        mbus_error_str_set("Invalid frame or mask.");
        return -1;
    }
    int nibbles[MBUS_SECONDARY_ADDRESS_LENGTH];
    size_t i = 0;
    for (; i < MBUS_SECONDARY_ADDRESS_LENGTH && mask[i] != '\0'; ++i) {
        nibbles[i] = hexNibble(mask[i]);
        if (nibbles[i] < 0)
            break;
    }
    // A short mask or a non-hex digit leaves i below the length; the second test rejects a mask
    // that is too long.
    if (i != MBUS_SECONDARY_ADDRESS_LENGTH || mask[i] != '\0') {
        mbus_error_str_set("Invalid secondary address mask [%.32s].", mask);
        return -1;
    }
    // Clearing the frame would otherwise cut it off from the list it may be linked into.
    mbus_frame* next = frame->next;
    std::memset(frame, 0, sizeof *frame);
    frame->next = next;
    frame->type = MBUS_FRAME_TYPE_LONG;
    frame->control = MBUS_CONTROL_MASK_SND_UD | MBUS_CONTROL_MASK_FCB;
    frame->address = MBUS_ADDRESS_NETWORK_LAYER;
    frame->control_information = MBUS_CONTROL_INFO_SELECT_SLAVE;
    // Identification number: BCD, least significant byte first.
    for (int b = 0; b < 4; ++b) {
        // For a mask starting 12345678, b = 0 takes digits 6 and 7 and stores 0x78, and b = 3
        // stores 0x12.
        const int hi = nibbles[6 - 2 * b];
        const int lo = nibbles[7 - 2 * b];
        frame->data[b] = static_cast<unsigned char>((hi << 4) | lo);
    }
    // Manufacturer, version and medium: bytes in the order written.
    for (int b = 0; b < 4; ++b)
        frame->data[4 + b] = static_cast<unsigned char>((nibbles[8 + 2 * b] << 4) | nibbles[9 + 2 * b]);
    frame->data_size = 8;
    return 0;
}

int mbus_select_secondary_address(mbus_handle* handle, const char* mask)
{
    if (!handle) {
        mbus_error_str_set("Invalid M-Bus handle.");
        return MBUS_PROBE_ERROR;
    }
    mbus_frame frame;
    std::memset(&frame, 0, sizeof frame);
    if (mbus_frame_select_secondary_pack(&frame, mask) != 0)
        return MBUS_PROBE_ERROR;
    if (mbus_send_frame(handle, &frame) != 0)
        return MBUS_PROBE_ERROR;

    std::memset(&frame, 0, sizeof frame);
    const int r = mbus_recv_frame(handle, &frame);
    switch (r) {
    case MBUS_RECV_RESULT_TIMEOUT:
        return MBUS_PROBE_NOTHING;
    // An unreadable answer counts as several slaves talking at once. The rest is drained so that
    // the next read does not take it for its own answer.
    case MBUS_RECV_RESULT_INVALID:
        mbus_purge_frames(handle);
        return MBUS_PROBE_COLLISION;
    case MBUS_RECV_RESULT_OK:
        break;
    default:
        return MBUS_PROBE_ERROR;
    }
    if (frame.type != MBUS_FRAME_TYPE_ACK) {
        // Purging comes first because a read error in it can overwrite the error text.
        mbus_purge_frames(handle);
        mbus_error_str_set("Selection answered with a frame of type %d, not an acknowledgement.",
                           frame.type);
        return MBUS_PROBE_NOTHING;
    }
    // A second answer after the acknowledgement means more than one device is selected.
    return mbus_purge_frames(handle) ? MBUS_PROBE_COLLISION : MBUS_PROBE_SINGLE;
}

// F is a wildcard in the mask only; an F in the address matches no other mask digit.
int mbus_secondary_mask_matches(const char* mask, const char* address)
{
    if (!mask || !address)
        return 0;
    for (size_t i = 0; i < MBUS_SECONDARY_ADDRESS_LENGTH; ++i) {
        const char m = mask[i];
        // Ends before either string is read past its terminator; even a wildcard needs a digit to
        // match.
        if (m == '\0' || address[i] == '\0')
            return 0;
        if (m != 'F' && m != 'f'
            && std::toupper(static_cast<unsigned char>(m)) != std::toupper(static_cast<unsigned char>(address[i])))
            return 0;
    }
    return 1;
}
