// The file form of a meter: the device members, the user's wishes and what the gateway said.
#include "viewmodel/DeviceJson.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/PagedSlots.h"

#include <QJsonValue>

namespace {
// Gives a wish its own nested object, so the property decides what it stores; deserialize hands
// the same object back to it.
QJsonObject propertyObject(JsonSerializable& property)
{
    QJsonObject object;
    property.serialize(object);
    return object;
}

// A list slot as stored: 0 (not listed) or a slot from the first one up to `last`.
bool isStoredSlot(const QJsonValue& value, int last)
{
    // A missing member passes and later reads as 0 through toInt(), so the meter then counts as
    // not listed.
    if (value.isUndefined())
        return true;
    // Text, null and other non-numbers become -1 here and fail below. A fraction fails too: 3.5
    // differs from int(3.5), which is 3.
    const double number = value.toDouble(-1);
    return value.isDouble() && number == int(number) && (number == 0 || (number >= kFirstSlot && number <= last));
}

// The first slot counts as an entry, hence the minus one: starting at 1 with 10 entries, the last
// slot would be 10.
const int kLastWhitelistSlot = kFirstSlot + kMaxWhitelistEntries - 1;
// The largest value a uint16_t slot can hold, so the cast in deserialize cannot cut off a number
// that passed the check.
const int kLastSlot = 0xFFFF;
}

// The member names are the stored format and partly differ from the property names (keyIsSet is
// "remoteKeySet"), so a rename must be made in deserialize too. Records, the undecrypted telegram
// and the two summary states are not written here.
void GuiMeter::serialize(QJsonObject& out)
{
    GuiDevice::serialize(out);
    out.insert(QStringLiteral("addToWhitelist"), propertyObject(*doWhitelist()));
    out.insert(QStringLiteral("key"), propertyObject(*key()));
    out.insert(QStringLiteral("importedKey"), providedKey());
    out.insert(QStringLiteral("whiteListSlot"), int(whiteListSlot()));
    out.insert(QStringLiteral("radioScanListSlot"), int(radioScanListSlot()));
    out.insert(QStringLiteral("signalStrength"), signalStrength());
    out.insert(QStringLiteral("encrypted"), encrypted());
    out.insert(QStringLiteral("remoteKeySet"), keyIsSet());
    out.insert(QStringLiteral("receivedMessage"), receivedMessage());
    out.insert(QStringLiteral("couldDecrypt"), couldDecrypt());
    out.insert(QStringLiteral("timeSinceLastMessage"), age());
}

// Key, imported key and slots are checked one by one: a refused value skips its setter, and
// loading goes on with the rest.
void GuiMeter::deserialize(const QJsonObject& in)
{
    GuiDevice::deserialize(in);
    doWhitelist()->deserialize(objectMember(in, QStringLiteral("addToWhitelist")));
    // A key is sent as it stands: one of another length would reach the gateway cut or padded.
    const QString notAKey = QStringLiteral("not a key of 32 hexadecimal digits");
    if (storedTextsValid(*this, in, QStringLiteral("key"), isStoredKey, notAKey))
        key()->deserialize(objectMember(in, QStringLiteral("key")));
    const QJsonValue importedKey = in.value(QStringLiteral("importedKey"));
    // A missing imported key is accepted and clears the current one, since toString() then gives
    // an empty string.
    if (importedKey.isUndefined() || (importedKey.isString() && isStoredKey(importedKey.toString())))
        setProvidedKey(importedKey.toString().trimmed());
    else
        refuseStored(*this, QStringLiteral("importedKey"), notAKey);
    // Both slots share one check and differ only in their upper limit.
    const struct {
        const char* member;
        int last;
        void (GuiMeter::*set)(MbusSlot);
    } lists[] = {{"whiteListSlot", kLastWhitelistSlot, &GuiMeter::setWhiteListSlot},
                 {"radioScanListSlot", kLastSlot, &GuiMeter::setRadioScanListSlot}};
    for (const auto& list : lists) {
        const QJsonValue stored = in.value(QLatin1String(list.member));
        if (isStoredSlot(stored, list.last))
            (this->*list.set)(static_cast<MbusSlot>(stored.toInt()));
        else
            refuseStored(*this, QLatin1String(list.member), QStringLiteral("not a slot of the list"));
    }
    // From here on nothing is refused: a missing or wrongly typed member overwrites the current
    // value with 0 or false.
    setSignalStrength(in.value(QStringLiteral("signalStrength")).toInt());
    setEncrypted(in.value(QStringLiteral("encrypted")).toBool());
    setKeyIsSet(in.value(QStringLiteral("remoteKeySet")).toBool());
    setReceivedMessage(in.value(QStringLiteral("receivedMessage")).toBool());
    setCouldDecrypt(in.value(QStringLiteral("couldDecrypt")).toBool());
    setAge(in.value(QStringLiteral("timeSinceLastMessage")).toInt());
}
