#include "viewmodel/KeyProof.h"

#include "gateway/GatewayReplies.h"
#include "viewmodel/GuiMeter.h"

KeyProof proveKey(const GuiMeter& meter, const QString& key)
{
    return proveKey(meter.undecryptedReply(), key);
}

KeyProof proveKey(const std::shared_ptr<const _mbus_frame>& telegram, const QString& key)
{
    KeyProof proof;
    if (!telegram)
        return proof;
    MbusAesKey aes;
    if (key.trimmed().isEmpty() || !aes.setHex(key.toStdString())) {
        proof.verdict = KeyProof::NoKey;
        return proof;
    }
    MbusResult<MbusMeterData> opened = GatewayReplies::openedMeterData(*telegram, aes, &proof.check);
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
    proof.reading = std::move(opened.value);
    return proof;
}
