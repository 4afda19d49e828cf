/*
 * Turns each gateway command into a frame sequence, queues it through send and attaches a handler
 * for the reply. Commands that read something use decodeWith to run the matching GatewayReplies
 * decoder, while the others use passStatus and report only the outcome. The handlers capture the
 * callback and never the gateway object, so a reply may arrive after the object is gone. Both mode
 * commands check their code before building frames, so a refused mode leaves nothing to release.
 */
#include "gateway/MbusGateway.h"

#include "gateway/GatewayFrames.h"
#include "gateway/GatewayReplies.h"
#include "mbus/Mbus.h"

#include <QDebug>

#include <thread>

namespace {

// Completion of a command without reply value: optional outcome log, status passed through.
std::function<void(MbusResult<_mbus_frame*>)> passStatus(MbusGateway::VoidCallback callback,
                                                         const char* success = nullptr,
                                                         const char* failure = nullptr)
{
    return [callback, success, failure](MbusResult<_mbus_frame*> reply) {
        // Any status other than 1 selects the failure text; a null text means that nothing is
        // logged for that outcome.
        const char* text = reply.status == 1 ? success : failure;
        if (text) {
            qDebug() << text;
        }
        if (callback) {
            callback({reply.status, nullptr});
        }
    };
}

// Adapts a typed callback to the raw reply handler that send expects. The decoder runs inside the
// handler, while the reply frames are still at hand, and also on a failed exchange, where it
// supplies a default value with status 0. Unlike passStatus, the caller sees the decoder's status
// and not that of the exchange.
template <typename T>
std::function<void(MbusResult<_mbus_frame*>)> decodeWith(
    MbusResult<T> (*decoder)(const MbusResult<_mbus_frame*>&), std::function<void(MbusResult<T>)> callback)
{
    return [decoder, callback](MbusResult<_mbus_frame*> reply) {
        MbusResult<T> result = decoder(reply);
        if (callback) {
            callback(std::move(result));
        }
    };
}

// Code 0 stands for a mode the gateways do not know: they acknowledge it and change nothing,
// so sending it would report success for nothing. Refused, with the failure reported as usual.
bool knownModeCode(uint8_t code, const MbusGateway::VoidCallback& callback)
{
    if (code != 0) {
        return true;
    }
    qWarning() << "transmission mode unknown to the receivers, nothing is sent";
    // The caller gets its failure from another thread, as with a request that send could not
    // queue, so the callback does not run before the command returns.
    std::thread([callback]() {
        if (callback) {
            callback({0, nullptr});
        }
    }).detach();
    return false;
}

} // namespace

MbusGateway::MbusGateway(Mbus* mbus, const MbusAddress& address)
    : MbusEntity(mbus, address)
{
}

MbusGateway::~MbusGateway()
{
    qDebug() << "deleting MbusGateway";
}

void MbusGateway::readGateway(std::function<void(MbusResult<GatewayData>)> callback, ReplyProgress progress)
{
    MbusFrameSequence sequence = GatewayFrames::readGateway(getAddress());
    // The progress hook travels inside the sequence, so it has to be set before the sequence is
    // moved into send.
    sequence.replyProgress = std::move(progress);
    send(std::move(sequence), decodeWith(&GatewayReplies::gatewayData, std::move(callback)));
}

void MbusGateway::enterInstallationMode(VoidCallback callback)
{
    send(GatewayFrames::enterInstallationMode(getAddress()), passStatus(std::move(callback)));
}

void MbusGateway::configureGateway(TaveloEnums::TransmissionMode mode, bool ageActive, bool rssiActive,
                                   VoidCallback callback)
{
    const uint8_t code = Mbus::transmissionModeToCode(mode);
    // On false the callback has already been handed to the failure thread, so returning without
    // another call keeps it to one report.
    if (!knownModeCode(code, callback)) {
        return;
    }
    send(GatewayFrames::configureGateway(getAddress(), code, ageActive, rssiActive),
         passStatus(std::move(callback), "mode switch success", "mode switch failed"));
}

void MbusGateway::changeTransmissionMode(TaveloEnums::TransmissionMode mode, VoidCallback callback)
{
    const uint8_t code = Mbus::transmissionModeToCode(mode);
    if (!knownModeCode(code, callback)) {
        return;
    }
    send(GatewayFrames::changeTransmissionMode(getAddress(), code),
         passStatus(std::move(callback), "mode switch success", "mode switch failed"));
}

void MbusGateway::readRadioScanList(std::function<void(MbusResult<std::list<RadioScanListEntry>>)> callback,
                                    ReplyProgress progress)
{
    MbusFrameSequence sequence = GatewayFrames::readRadioScanList(getAddress());
    sequence.replyProgress = std::move(progress);
    send(std::move(sequence), decodeWith(&GatewayReplies::radioScanList, std::move(callback)));
}

void MbusGateway::deleteRadioScanlist(VoidCallback callback)
{
    send(GatewayFrames::deleteRadioScanList(getAddress()),
         passStatus(std::move(callback), "rsl delete success", "rsl delete failed"));
}

// The list is decoded page by page from the whole reply chain; one page out of order makes the
// result status 0 with an empty list.
void MbusGateway::readWhitelist(std::function<void(MbusResult<std::list<WhitelistEntry>>)> callback,
                                ReplyProgress progress)
{
    MbusFrameSequence sequence = GatewayFrames::readWhitelist(getAddress());
    sequence.replyProgress = std::move(progress);
    send(std::move(sequence), decodeWith(&GatewayReplies::whitelist, std::move(callback)));
}

void MbusGateway::deleteWhitelist(VoidCallback callback)
{
    qDebug() << "delete whitelist request";
    send(GatewayFrames::deleteWhitelist(getAddress()),
         passStatus(std::move(callback), "whitelist delete success", "whitelist delete failure"));
}

void MbusGateway::addWhitelistEntry(MbusSlot slot, MbusSecondaryAddress address, VoidCallback callback)
{
    qDebug() << "add whitelist entry request for slot" << slot;
    send(GatewayFrames::addWhitelistEntry(getAddress(), slot, address),
         passStatus(std::move(callback), "entry add success", "entry add failure"));
}

void MbusGateway::deleteWhitelistEntry(MbusSlot slot, VoidCallback callback)
{
    send(GatewayFrames::deleteWhitelistEntry(getAddress(), slot), passStatus(std::move(callback)));
}

void MbusGateway::setKey(MbusSlot slot, const std::string& key, VoidCallback callback)
{
    // The subtraction affects only the log text, where slot 10 appears as 2; the frame is built
    // from the slot as given. The key itself is not logged here.
    qDebug() << "set key request for slot" << static_cast<int>(slot) - 8;
    send(GatewayFrames::setKey(getAddress(), slot, key), passStatus(std::move(callback)));
}

void MbusGateway::readMeterInfo(MbusSlot slot, std::function<void(MbusResult<MbusMeterInfo>)> callback)
{
    // These bytes serve only the trace line below; the request is built separately from the slot.
    const std::vector<uint8_t> slotBytes = GatewayFrames::commandSlotBytes(slot);
    qDebug("Slot %d produced %02X %02X %02X", slot, slotBytes[0], slotBytes[1],
           static_cast<unsigned>(GatewayFrames::CommandReadMeterInfo));
    send(GatewayFrames::readMeterInfo(getAddress(), slot), decodeWith(&GatewayReplies::meterInfo, std::move(callback)));
}
