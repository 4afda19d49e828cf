#pragma once

#include "gateway/GatewayData.h"
#include "gateway/MbusEntity.h"
#include "gateway/MbusMeterInfo.h"
#include "gateway/RadioScanListEntry.h"
#include "gateway/WhitelistEntry.h"
#include "mbus/TaveloEnums.h"

#include <functional>
#include <list>
#include <string>

// The command set of a wireless-to-wired gateway. Every command returns at once and calls its
// callback exactly once on the engine's callback thread.
class MbusGateway : public MbusEntity {
public:
    using VoidCallback = std::function<void(MbusResult<void*>)>;
    // Hears on the engine's worker when the read starts (0) and each reply frame (page) arriving.
    using ReplyProgress = std::function<void(int)>;

    MbusGateway(Mbus* mbus, const MbusAddress& address);
    ~MbusGateway() override;

    // State commands
    void readGateway(std::function<void(MbusResult<GatewayData>)> callback, ReplyProgress progress = {});
    void enterInstallationMode(VoidCallback callback);
    void configureGateway(TaveloEnums::TransmissionMode mode, bool ageActive, bool rssiActive, VoidCallback callback);
    void changeTransmissionMode(TaveloEnums::TransmissionMode mode, VoidCallback callback);

    // List commands
    void readRadioScanList(std::function<void(MbusResult<std::list<RadioScanListEntry>>)> callback,
                           ReplyProgress progress = {});
    void deleteRadioScanlist(VoidCallback callback);
    void readWhitelist(std::function<void(MbusResult<std::list<WhitelistEntry>>)> callback,
                       ReplyProgress progress = {});
    void deleteWhitelist(VoidCallback callback);
    void addWhitelistEntry(MbusSlot slot, MbusSecondaryAddress address, VoidCallback callback);
    void deleteWhitelistEntry(MbusSlot slot, VoidCallback callback);
    // key: the raw key bytes (16 for AES-128).
    void setKey(MbusSlot slot, const std::string& key, VoidCallback callback);
    void readMeterInfo(MbusSlot slot, std::function<void(MbusResult<MbusMeterInfo>)> callback);
};
