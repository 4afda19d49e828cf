/*
 * Holds a device's engine pointer and address and passes its frame sequences on. A sequence goes
 * to the engine's queue or, without an engine or frames, is released here and reported as status
 * 0.
 */
#include "gateway/MbusEntity.h"

#include "gateway/GatewayFrames.h"
#include "mbus/Mbus.h"

#include <QDebug>

#include <thread>

MbusEntity::MbusEntity(Mbus* mbus, const MbusAddress& address)
    : mbus(mbus)
    , address(address)
{
}

MbusEntity::~MbusEntity() = default;

Mbus* MbusEntity::getMbus() const
{
    return mbus;
}

const MbusAddress& MbusEntity::getAddress() const
{
    return address;
}

MbusSecondaryAddress MbusEntity::getSecondaryAddress() const
{
    // For a device addressed by primary address this is just that number, not a secondary address.
    return address.value;
}

void MbusEntity::setPrimaryAddress(MbusPrimaryAddress primary, std::function<void(MbusResult<void*>)> callback)
{
    send(GatewayFrames::setPrimaryAddress(address, primary), [callback](MbusResult<_mbus_frame*> reply) {
        if (callback) {
            callback({reply.status, nullptr});
        }
    });
}

void MbusEntity::send(MbusFrameSequence sequence, std::function<void(MbusResult<_mbus_frame*>)> handler) const
{
    if (mbus && !sequence.frames.empty()) {
        mbus->queueRequest(std::move(sequence), std::move(handler));
        return;
    }
    qDebug() << "request not sent";
    GatewayFrames::release(sequence);
    // A separate thread keeps the handler from running inside the caller's own call.
    std::thread([handler]() {
        if (handler) {
            handler({0, nullptr});
        }
    }).detach();
}
