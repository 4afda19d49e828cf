#pragma once

#include "address/MbusTypes.h"
#include "gateway/MbusAddress.h"
#include "mbus/MbusFrameSequence.h"

#include <cstdint>
#include <string>
#include <vector>

struct _mbus_frame;

// Builds the frame sequences of the gateway and meter commands. Every sequence starts with the
// secondary selection unless the device is addressed by its primary address. The frames belong
// to the caller (normally handed straight to Mbus::queueRequest).
class GatewayFrames {
public:
    static constexpr uint8_t kSndUd = 0x53;         // SND_UD, frame count bit clear
    static constexpr uint8_t kSndUdFcb = 0x73;      // SND_UD, frame count bit set
    static constexpr uint8_t kReqUd2Fcb = 0x7B;     // REQ_UD2, frame count bit set
    static constexpr uint8_t kSelectedAddress = 0xFD;
    static constexpr uint8_t kCiCommand = 0x50;
    static constexpr uint8_t kCiRecords = 0x51;
    static constexpr uint8_t kCiSelect = 0x52;

    // Third data byte of the CI 0x50 command frames.
    enum Command : uint8_t {
        CommandReadRadioScanList = 0x10,
        CommandDeleteRadioScanList = 0x20,
        CommandReadWhitelist = 0x30,
        CommandDeleteWhitelist = 0x40,
        CommandReadMeterInfo = 0x50,
        CommandGatewayState = 0x60,
    };

    // Largest key its length byte can announce: above 0xBF that byte no longer means "so many
    // bytes follow" (EN 13757-3 LVAR), so neither the gateway nor the frame log's key masking
    // would find the key's end. An AES-128 key has 16 bytes.
    static constexpr size_t kMaxKeyLength = 0xBF;

    // --- data bytes -----------------------------------------------------------------------
    static std::vector<uint8_t> selectionData(MbusSecondaryAddress address);
    // Slot as the first two bytes of a CI 0x50 command (low eight bits only).
    static std::vector<uint8_t> commandSlotBytes(MbusSlot slot);
    // DIF + two DIFEs carrying the slot as storage number, subunit 2, tariff 0 (low nine bits).
    static std::vector<uint8_t> recordSlotHeader(MbusSlot slot, uint8_t dataFieldCode);
    static std::vector<uint8_t> transmissionModeRecord(uint8_t modeCode);
    static std::vector<uint8_t> configurationRecords(uint8_t modeCode, bool ageActive, bool rssiActive);
    static std::vector<uint8_t> addEntryRecord(MbusSlot slot, MbusSecondaryAddress address);
    static std::vector<uint8_t> deleteEntryRecord(MbusSlot slot);
    static std::vector<uint8_t> setKeyRecord(MbusSlot slot, const std::string& key);
    static std::vector<uint8_t> primaryAddressRecord(MbusPrimaryAddress address);

    // --- frames ---------------------------------------------------------------------------
    // Null when the data do not fit one long frame or allocation fails.
    static _mbus_frame* longFrame(uint8_t control, uint8_t address, uint8_t ci,
                                  const std::vector<uint8_t>& data);
    static _mbus_frame* requestFrame(uint8_t address);
    // A = primary address, or 0xFD for a device selected by its secondary address.
    static uint8_t addressField(const MbusAddress& address);

    // --- whole command sequences -----------------------------------------------------------
    // An empty frame list means the sequence could not be built (see longFrame).
    static MbusFrameSequence readGateway(const MbusAddress& address);
    static MbusFrameSequence enterInstallationMode(const MbusAddress& address);
    static MbusFrameSequence configureGateway(const MbusAddress& address, uint8_t modeCode,
                                              bool ageActive, bool rssiActive);
    static MbusFrameSequence changeTransmissionMode(const MbusAddress& address, uint8_t modeCode);
    static MbusFrameSequence setPrimaryAddress(const MbusAddress& address, MbusPrimaryAddress primary);
    static MbusFrameSequence readRadioScanList(const MbusAddress& address);
    static MbusFrameSequence deleteRadioScanList(const MbusAddress& address);
    static MbusFrameSequence readWhitelist(const MbusAddress& address);
    static MbusFrameSequence deleteWhitelist(const MbusAddress& address);
    static MbusFrameSequence readMeterInfo(const MbusAddress& address, MbusSlot slot);
    static MbusFrameSequence addWhitelistEntry(const MbusAddress& address, MbusSlot slot,
                                               MbusSecondaryAddress entry);
    static MbusFrameSequence deleteWhitelistEntry(const MbusAddress& address, MbusSlot slot);
    static MbusFrameSequence setKey(const MbusAddress& address, MbusSlot slot, const std::string& key);
    static MbusFrameSequence readMeter(const MbusAddress& address);

    // Frees every frame of the sequence and empties it.
    static void release(MbusFrameSequence& sequence);

private:
    // The selection frame when the device is reached by secondary address, else nothing.
    static MbusFrameSequence start(const MbusAddress& address, bool expectResponse);
    // Drops the whole sequence when one of its frames could not be built.
    static MbusFrameSequence finish(MbusFrameSequence sequence);
    static MbusFrameSequence command(const MbusAddress& address, uint8_t control, uint8_t ci,
                                     const std::vector<uint8_t>& data, bool withRequest);
    static MbusFrameSequence listCommand(const MbusAddress& address, uint8_t control,
                                         MbusSlot slot, Command code, bool withRequest);
};
