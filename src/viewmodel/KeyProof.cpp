#include "viewmodel/KeyProof.h"

#include "gateway/GatewayReplies.h"
#include "mbuslink/mbus.h"
#include "viewmodel/GuiMeter.h"

KeyProof proveKey(const GuiMeter& meter, const QString& key, MbusMeterData* reading)
{
    return proveKey(meter.undecryptedReply(), key, reading);
}

KeyProof proveKey(const std::shared_ptr<const _mbus_frame>& telegram, const QString& key, MbusMeterData* reading)
{
    KeyProof proof;
    if (!telegram)
        return proof;
    MbusAesKey aes;
    if (key.trimmed().isEmpty() || !aes.setHex(key.toStdString())) {
        proof.verdict = KeyProof::NoKey;
        return proof;
    }
    if (reading) {
        *reading = GatewayReplies::openedMeterData(*telegram, aes, &proof.check).value;
    } else {
        mbus_frame opened;
        proof.check = mbusDecryptReply(*telegram, aes, opened);
    }
    switch (proof.check) {
    case MbusDecryptResult::Opened:
        break;
    case MbusDecryptResult::NoFillerStart:
    case MbusDecryptResult::RecordsUnparsable:
        // Only these depend on the key.
        proof.verdict = KeyProof::DoesNotOpen;
        return proof;
    default:
        proof.verdict = KeyProof::NoTelegram;
        return proof;
    }
    proof.verdict = KeyProof::Opens;
    return proof;
}
