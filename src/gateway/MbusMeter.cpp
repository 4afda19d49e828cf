/*
 * Reads a meter over its gateway's engine and checks the reply against the meter's own address.
 */
#include "gateway/MbusMeter.h"

#include "gateway/GatewayFrames.h"
#include "gateway/GatewayReplies.h"
#include "gateway/MbusGateway.h"

// Without a gateway the engine is null, and readMeter then reports status 0.
MbusMeter::MbusMeter(MbusGateway* gateway, const MbusAddress& address)
    : MbusEntity(gateway ? gateway->getMbus() : nullptr, address)
    , gateway(gateway)
{
}

MbusGateway* MbusMeter::getGateway() const
{
    return gateway;
}

void MbusMeter::readMeter(std::function<void(MbusResult<MbusMeterData>)> callback)
{
    // Copied so that the handler does not need this object when the reply arrives.
    const MbusSecondaryAddress expected = getSecondaryAddress();
    send(GatewayFrames::readMeter(getAddress()), [callback, expected](MbusResult<_mbus_frame*> reply) {
        MbusResult<MbusMeterData> result = GatewayReplies::meterData(reply, expected);
        if (callback) {
            callback(std::move(result));
        }
    });
}
