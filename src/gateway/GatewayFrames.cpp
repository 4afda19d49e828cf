/*
 * Turns gateway and meter commands into ready M-Bus frames. Each public command picks a control
 * byte and a payload and passes them, directly or through listCommand, to command, which lines up
 * the selection from start, the command frame and, if an answer is wanted, a request. finish then
 * frees the whole sequence if one frame is null, so callers need only check for an empty list.
 * readMeter goes without a command frame.
 */
#include "gateway/GatewayFrames.h"

#include "mbuslink/mbus.h"

#include <QDebug>

#include <cstring>

namespace {

// Value 0x1234 in two bytes gives 34 12. At most 8 bytes may be asked for, since a shift by 64 is
// undefined.
void appendLittleEndian(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

} // namespace

std::vector<uint8_t> GatewayFrames::selectionData(MbusSecondaryAddress address)
{
    // The address value holds the bytes in transmission order from its least significant end.
    std::vector<uint8_t> data;
    // 0x0704044312345678 goes out as 78 56 34 12 43 04 04 07: id, manufacturer, version, medium.
    appendLittleEndian(data, address, 8);
    return data;
}

// Low half of the slot first: slot 0x2A gives FA F2. Higher bits are lost, so slot 256 would
// address slot 0.
std::vector<uint8_t> GatewayFrames::commandSlotBytes(MbusSlot slot)
{
    return {static_cast<uint8_t>(0xF0 | (slot & 0x0F)),
            static_cast<uint8_t>(0xF0 | ((slot >> 4) & 0x0F))};
}

// The slot is spread over bit 6 of the first byte and the low halves of the next two. Slot 43 with
// data field 7 gives C7 85 41: bit 0 is 1, bits 1 to 4 are 5, bits 5 to 8 are 1. The last byte has
// its top bit clear, which ends the chain.
std::vector<uint8_t> GatewayFrames::recordSlotHeader(MbusSlot slot, uint8_t dataFieldCode)
{
    return {static_cast<uint8_t>(0x80 | ((slot & 1) << 6) | (dataFieldCode & 0x0F)),
            static_cast<uint8_t>(0x80 | ((slot >> 1) & 0x0F)),
            static_cast<uint8_t>(0x40 | ((slot >> 5) & 0x0F))};
}

std::vector<uint8_t> GatewayFrames::transmissionModeRecord(uint8_t modeCode)
{
    static const char kModeText[] = "wMBus-Mode";
    // Leaves out the terminating zero, so the length byte announces 10 characters.
    const size_t textLength = sizeof(kModeText) - 1;
    std::vector<uint8_t> data{0x01, 0x7C, static_cast<uint8_t>(textLength)};
    // Plain-text VIFs travel last character first.
    for (size_t i = textLength; i > 0; --i) {
        data.push_back(static_cast<uint8_t>(kModeText[i - 1]));
    }
    data.push_back(modeCode);
    return data;
}

std::vector<uint8_t> GatewayFrames::configurationRecords(uint8_t modeCode, bool ageActive, bool rssiActive)
{
    std::vector<uint8_t> data = transmissionModeRecord(modeCode);
    // 0x0C adds the value to the readout list, 0x0D removes it.
    const uint8_t rssiAction = rssiActive ? 0x0C : 0x0D;
    const uint8_t ageAction = ageActive ? 0x0C : 0x0D;
    // Two records without data, RSSI first: with RSSI on and age off the bytes are 00 FD F1 0C 00
    // F4 0D. The set top bit in F1 and F4 announces the action byte that follows.
    data.insert(data.end(), {0x00, 0xFD, 0xF1, rssiAction, 0x00, 0xF4, ageAction});
    return data;
}

std::vector<uint8_t> GatewayFrames::addEntryRecord(MbusSlot slot, MbusSecondaryAddress address)
{
    // Data field 7 announces a 64-bit value, so exactly eight address bytes must follow.
    std::vector<uint8_t> data = recordSlotHeader(slot, 0x07);
    data.insert(data.end(), {0xF9, 0x00});
    appendLittleEndian(data, address, 8);
    return data;
}

std::vector<uint8_t> GatewayFrames::deleteEntryRecord(MbusSlot slot)
{
    // Data field 0 means no data: the record ends with F9 07, and nothing may be appended as its
    // value.
    std::vector<uint8_t> data = recordSlotHeader(slot, 0x00);
    data.insert(data.end(), {0xF9, 0x07});
    return data;
}

std::vector<uint8_t> GatewayFrames::setKeyRecord(MbusSlot slot, const std::string& key)
{
    // Data field 0x0D means variable length, so the byte before the key carries its size: 16 key
    // bytes are announced as 0x10. The size is cut to one byte here; setKey checks the limit
    // beforehand.
    std::vector<uint8_t> data = recordSlotHeader(slot, 0x0D);
    data.insert(data.end(), {0xFD, 0x99, 0x00, static_cast<uint8_t>(key.size())});
    data.insert(data.end(), key.begin(), key.end());
    return data;
}

std::vector<uint8_t> GatewayFrames::primaryAddressRecord(MbusPrimaryAddress address)
{
    return {0x01, 0x7A, address};
}

_mbus_frame* GatewayFrames::longFrame(uint8_t control, uint8_t address, uint8_t ci,
                                      const std::vector<uint8_t>& data)
{
    // The frame's data array has a fixed size, so this check must come before the copy below.
    if (data.size() > MBUS_FRAME_DATA_LENGTH) {
        qDebug() << "frame data too long:" << data.size();
        return nullptr;
    }
    mbus_frame* frame = mbus_frame_new(MBUS_FRAME_TYPE_LONG);
    if (!frame) {
        return nullptr;
    }
    frame->control = control;
    frame->address = address;
    frame->control_information = ci;
    if (!data.empty()) {
        std::memcpy(frame->data, data.data(), data.size());
    }
    frame->data_size = data.size();
    return frame;
}

_mbus_frame* GatewayFrames::requestFrame(uint8_t address)
{
    mbus_frame* frame = mbus_frame_new(MBUS_FRAME_TYPE_SHORT);
    if (!frame) {
        return nullptr;
    }
    frame->control = kReqUd2Fcb;
    frame->address = address;
    return frame;
}

// 0xFD reaches whichever device is currently selected, so it works only after the selection frame
// that start puts in front.
uint8_t GatewayFrames::addressField(const MbusAddress& address)
{
    return address.isPrimary ? static_cast<uint8_t>(address.value & 0xFF) : kSelectedAddress;
}

void GatewayFrames::release(MbusFrameSequence& sequence)
{
    for (mbus_frame* frame : sequence.frames) {
        mbus_frame_free(frame);
    }
    // Emptying the list drops the freed pointers, so a second release does nothing.
    sequence.frames.clear();
}

MbusFrameSequence GatewayFrames::start(const MbusAddress& address, bool expectResponse)
{
    MbusFrameSequence sequence;
    sequence.expectResponse = expectResponse;
    if (!address.isPrimary) {
        sequence.frames.push_back(longFrame(kSndUd, kSelectedAddress, kCiSelect, selectionData(address.value)));
    }
    return sequence;
}

// All or nothing: if only the selection were missing, the command would go to whatever device was
// selected before. expectResponse keeps its value even when the list is emptied.
MbusFrameSequence GatewayFrames::finish(MbusFrameSequence sequence)
{
    for (mbus_frame* frame : sequence.frames) {
        if (!frame) {
            release(sequence);
            // release has emptied the list this loop runs over, so it must not go on.
            break;
        }
    }
    return sequence;
}

// The order is fixed: select, command, request. A secondary address with a request gives three
// frames, a primary address without one just the command. withRequest also decides expectResponse.
MbusFrameSequence GatewayFrames::command(const MbusAddress& address, uint8_t control, uint8_t ci,
                                         const std::vector<uint8_t>& data, bool withRequest)
{
    MbusFrameSequence sequence = start(address, withRequest);
    const uint8_t a = addressField(address);
    sequence.frames.push_back(longFrame(control, a, ci, data));
    if (withRequest) {
        sequence.frames.push_back(requestFrame(a));
    }
    return finish(std::move(sequence));
}

MbusFrameSequence GatewayFrames::listCommand(const MbusAddress& address, uint8_t control,
                                             MbusSlot slot, Command code, bool withRequest)
{
    std::vector<uint8_t> data = commandSlotBytes(slot);
    data.push_back(code);
    return command(address, control, kCiCommand, data, withRequest);
}

MbusFrameSequence GatewayFrames::readGateway(const MbusAddress& address)
{
    return listCommand(address, kSndUdFcb, 0, CommandGatewayState, true);
}

// Sends the same bytes as readGateway, F0 F0 60 after the CI field; the difference is that no
// request follows and no response is expected.
MbusFrameSequence GatewayFrames::enterInstallationMode(const MbusAddress& address)
{
    return listCommand(address, kSndUdFcb, 0, CommandGatewayState, false);
}

MbusFrameSequence GatewayFrames::configureGateway(const MbusAddress& address, uint8_t modeCode,
                                                  bool ageActive, bool rssiActive)
{
    return command(address, kSndUd, kCiRecords, configurationRecords(modeCode, ageActive, rssiActive), false);
}

MbusFrameSequence GatewayFrames::changeTransmissionMode(const MbusAddress& address, uint8_t modeCode)
{
    return command(address, kSndUd, kCiRecords, transmissionModeRecord(modeCode), false);
}

// The first address is how the gateway is reached now, the second the one written into it.
MbusFrameSequence GatewayFrames::setPrimaryAddress(const MbusAddress& address, MbusPrimaryAddress primary)
{
    return command(address, kSndUdFcb, kCiRecords, primaryAddressRecord(primary), false);
}

MbusFrameSequence GatewayFrames::readRadioScanList(const MbusAddress& address)
{
    return listCommand(address, kSndUdFcb, 0, CommandReadRadioScanList, true);
}

MbusFrameSequence GatewayFrames::deleteRadioScanList(const MbusAddress& address)
{
    return listCommand(address, kSndUd, 0, CommandDeleteRadioScanList, false);
}

MbusFrameSequence GatewayFrames::readWhitelist(const MbusAddress& address)
{
    return listCommand(address, kSndUdFcb, 0, CommandReadWhitelist, true);
}

MbusFrameSequence GatewayFrames::deleteWhitelist(const MbusAddress& address)
{
    return listCommand(address, kSndUdFcb, 0, CommandDeleteWhitelist, false);
}

MbusFrameSequence GatewayFrames::readMeterInfo(const MbusAddress& address, MbusSlot slot)
{
    return listCommand(address, kSndUdFcb, slot, CommandReadMeterInfo, true);
}

MbusFrameSequence GatewayFrames::addWhitelistEntry(const MbusAddress& address, MbusSlot slot,
                                                   MbusSecondaryAddress entry)
{
    return command(address, kSndUd, kCiRecords, addEntryRecord(slot, entry), false);
}

MbusFrameSequence GatewayFrames::deleteWhitelistEntry(const MbusAddress& address, MbusSlot slot)
{
    // The gateway moves its last entry into the freed slot: a second copy deletes that one.
    MbusFrameSequence sequence = command(address, kSndUd, kCiRecords, deleteEntryRecord(slot), false);
    sequence.sendOnce = true;
    return sequence;
}

MbusFrameSequence GatewayFrames::setKey(const MbusAddress& address, MbusSlot slot, const std::string& key)
{
    // Refused before any frame is built, with the same empty list as a failed build. Only the
    // length is logged, not the key.
    if (key.size() > kMaxKeyLength) {
        qDebug() << "key too long for one frame:" << key.size();
        MbusFrameSequence empty;
        empty.expectResponse = false;
        return empty;
    }
    return command(address, kSndUd, kCiRecords, setKeyRecord(slot, key), false);
}

// A request alone fetches the data: one frame for a primary address, two with the selection.
MbusFrameSequence GatewayFrames::readMeter(const MbusAddress& address)
{
    MbusFrameSequence sequence = start(address, true);
    sequence.frames.push_back(requestFrame(addressField(address)));
    return finish(std::move(sequence));
}
