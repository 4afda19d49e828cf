#pragma once

#include "address/MbusTypes.h"
#include "gateway/GatewayData.h"
#include "gateway/MbusMeterData.h"
#include "gateway/MbusMeterInfo.h"
#include "gateway/RadioScanListEntry.h"
#include "gateway/WhitelistEntry.h"
#include "mbus/MbusResult.h"
#include "mbusdecode/MbusDecryption.h"

#include <list>

struct _mbus_frame;

// Decodes the replies of the gateway and meter commands. Each takes the raw exchange result
// (status and reply chain, which stays owned by the caller) and never reads past a record.
class GatewayReplies {
public:
    static MbusResult<GatewayData> gatewayData(const MbusResult<_mbus_frame*>& reply);
    static MbusResult<std::list<RadioScanListEntry>> radioScanList(const MbusResult<_mbus_frame*>& reply);
    static MbusResult<std::list<WhitelistEntry>> whitelist(const MbusResult<_mbus_frame*>& reply);
    static MbusResult<MbusMeterInfo> meterInfo(const MbusResult<_mbus_frame*>& reply);
    // expected: the meter that was selected; a reply whose header names another device is no
    // reading of it (status 0).
    // Status 3 keeps the reply in `undecrypted`.
    static MbusResult<MbusMeterData> meterData(const MbusResult<_mbus_frame*>& reply, MbusSecondaryAddress expected);
    // The reading of a reply the gateway could not decrypt, opened here with key: status 1 (or
    // 2 when it holds no data record) when the key opens it; else status 3 with the reply kept.
    // result: what trying the key found.
    static MbusResult<MbusMeterData> openedMeterData(const _mbus_frame& undecrypted, const MbusAesKey& key,
                                                     MbusDecryptResult* result);
};
