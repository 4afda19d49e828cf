#pragma once

#include "gateway/MbusMeterData.h"
#include "mbusdecode/MbusDecryption.h"

#include <QString>

class GuiMeter;

// What a key does with a meter's own telegram: the reply of its last test read this session,
// forwarded unopened because the gateway could not decrypt it. Tried here, offline; the key
// goes nowhere else.
struct KeyProof
{
    enum Verdict
    {
        NoTelegram,  // no such reply was read this session, or one that cannot test a key
                     // (`check` says why: it holds nothing encrypted, or not whole blocks)
        NoKey,       // there is no key (or no valid one) to try
        Opens,       // the key opens the telegram: it is the meter's key
        DoesNotOpen, // it does not; `check` says which check failed
    };
    Verdict verdict = NoTelegram;
    MbusDecryptResult check = MbusDecryptResult::NotEncrypted;
};

// key: 32 hexadecimal digits, blanks allowed; empty when there is none. telegram: the reply
// the gateway forwarded unopened; null when there is none. reading, when given, receives the
// meter's data records when the key opens the telegram (decoded and logged as a read's are).
KeyProof proveKey(const std::shared_ptr<const _mbus_frame>& telegram, const QString& key,
                  MbusMeterData* reading = nullptr);
// The same on the telegram the meter holds (GuiMeter::undecryptedReply).
KeyProof proveKey(const GuiMeter& meter, const QString& key, MbusMeterData* reading = nullptr);
