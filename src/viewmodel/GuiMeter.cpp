#include "viewmodel/GuiMeter.h"

#include "gateway/MbusGateway.h"
#include "gateway/MbusMeter.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/FilterData.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/KeyProof.h"
#include "viewmodel/MeterRecords.h"

#include <QDebug>
#include <QCoreApplication>
#include <QThread>

namespace {
bool onGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Meter operations report on the GUI thread, also when they end before anything was sent.
void reportOnGuiThread(std::function<void(bool)> callback, bool result)
{
    if (callback)
        GuiMbusEntity::postToGuiThread([callback, result]() { callback(result); });
}
}

GuiMeter::GuiMeter(QObject* parent)
    : GuiDevice(parent)
{
    // Not on any gateway: its wishes exist so that QML can bind to them, commands are refused.
    m_key = makeAcceptable<AcceptableStringProperty>(QString());
    m_doWhitelist = makeAcceptable<AcceptableBoolProperty>(false);
}

bool GuiMeter::onGateway(const char* command) const
{
    if (m_gateway)
        return true;
    qWarning() << "meter is not on a receiver, ignoring" << command;
    return false;
}

GuiMeter::GuiMeter(GuiGateway* gateway, MbusSecondaryAddress secondaryAddress)
    : GuiDevice(secondaryAddress, nullptr)
    , m_gateway(gateway)
    , m_meter(std::make_unique<MbusMeter>(gateway->mbusGateway(), MbusAddress(secondaryAddress)))
{
    setEntity(m_meter.get());
    setDeviceType(QStringLiteral("meter"));
    m_key = makeAcceptable<AcceptableStringProperty>(QString());
    m_doWhitelist = makeAcceptable<AcceptableBoolProperty>(false);
    for (auto signal : {&GuiMeter::whiteListSlotChanged, &GuiMeter::radioScanListSlotChanged,
                        &GuiMeter::encryptedChanged, &GuiMeter::keyIsSetChanged,
                        &GuiMeter::receivedMessageChanged, &GuiMeter::couldDecryptChanged})
        connect(this, signal, this, &GuiMeter::handleDataStatusChange);
    for (auto signal : {&GuiMeter::whiteListSlotChanged, &GuiMeter::radioScanListSlotChanged,
                        &GuiMeter::encryptedChanged, &GuiMeter::keyIsSetChanged})
        connect(this, signal, this, &GuiMeter::handleKeyStatusChange);
}

GuiMeter::~GuiMeter()
{
    qDebug() << "deleting GuiMeter";
}

TAVELO_LOCKED_SETTER(GuiMeter, setProvidedKey, const QString&, m_providedKey, providedKeyChanged)
TAVELO_LOCKED_SETTER(GuiMeter, setWhiteListSlot, uint16_t, m_whiteListSlot, whiteListSlotChanged)
TAVELO_LOCKED_SETTER(GuiMeter, setRadioScanListSlot, uint16_t, m_radioScanListSlot, radioScanListSlotChanged)
TAVELO_LOCKED_SETTER(GuiMeter, setSignalStrength, int, m_signalStrength, signalStrengthChanged)
TAVELO_LOCKED_SETTER(GuiMeter, setEncrypted, bool, m_encrypted, encryptedChanged)
TAVELO_LOCKED_SETTER(GuiMeter, setKeyIsSet, bool, m_keyIsSet, keyIsSetChanged)
TAVELO_LOCKED_SETTER(GuiMeter, setReceivedMessage, bool, m_receivedMessage, receivedMessageChanged)
TAVELO_LOCKED_SETTER(GuiMeter, setCouldDecrypt, bool, m_couldDecrypt, couldDecryptChanged)
TAVELO_LOCKED_SETTER(GuiMeter, setAge, int, m_age, ageChanged)
TAVELO_LOCKED_SETTER(GuiMeter, setDataStatus, int, m_dataStatus, dataStatusChanged)
TAVELO_LOCKED_SETTER(GuiMeter, setKeyStatus, int, m_keyStatus, keyStatusChanged)
TAVELO_LOCKED_SETTER(GuiMeter, setRecords, const QVariantList&, m_records, recordsChanged)
TAVELO_LOCKED_SETTER(GuiMeter, setRecordsDecryptedHere, bool, m_recordsDecryptedHere, recordsDecryptedHereChanged)
TAVELO_LOCKED_SETTER(GuiMeter, setStoreKeyProof, int, m_storeKeyProof, storeKeyProofChanged)

bool GuiMeter::isRadioListed()
{
    return radioScanListSlot() > 6;
}

bool GuiMeter::isWhiteListed()
{
    return whiteListSlot() > 6;
}

int GuiMeter::computeDataStatus()
{
    const bool radioListed = isRadioListed();
    const bool isEncrypted = encrypted();
    const bool hasKey = keyIsSet();
    const bool received = receivedMessage();
    const bool decrypted = couldDecrypt();
    if (!isWhiteListed())
        return TaveloEnums::TAVELO_STATUS_DATA_NOT_WHITELISTED;
    if (radioListed && isEncrypted && !hasKey)
        return TaveloEnums::TAVELO_STATUS_DATA_REQUIRED_KEY_MISSING;
    if (radioListed && isEncrypted && hasKey && received && !decrypted)
        return TaveloEnums::TAVELO_STATUS_DATA_DECRYPTION_ERROR;
    if (!received)
        return TaveloEnums::TAVELO_STATUS_DATA_NO_RESPONSE_YET;
    if (decrypted)
        return TaveloEnums::TAVELO_STATUS_DATA_RETRIEVED;
    return TaveloEnums::TAVELO_STATUS_DATA_RECEIVE_ERROR;
}

int GuiMeter::computeKeyStatus()
{
    const bool hasKey = keyIsSet();
    if (!isRadioListed())
        return hasKey ? TaveloEnums::TAVELO_STATUS_KEY_PROVIDED_UNKNOWN : TaveloEnums::TAVELO_STATUS_KEY_MISSING_UNKNOWN;
    if (encrypted())
        return hasKey ? TaveloEnums::TAVELO_STATUS_KEY_PROVIDED_ENCRYPTED : TaveloEnums::TAVELO_STATUS_KEY_MISSING_ENCRYPTED;
    return hasKey ? TaveloEnums::TAVELO_STATUS_KEY_PROVIDED_UNENCRYPTED : TaveloEnums::TAVELO_STATUS_KEY_MISSING_UNENCRYPTED;
}

void GuiMeter::handleDataStatusChange()
{
    setDataStatus(computeDataStatus());
}

void GuiMeter::handleKeyStatusChange()
{
    setKeyStatus(computeKeyStatus());
}

MeterFilterState GuiMeter::filterState() const
{
    MeterFilterState state;
    state.doWhitelist = m_doWhitelist && m_doWhitelist->value();
    state.encrypted = encrypted();
    state.keyIsSet = keyIsSet();
    state.radioListed = radioScanListSlot() > 6;
    state.receivedMessage = receivedMessage();
    state.couldDecrypt = couldDecrypt();
    return state;
}

bool GuiMeter::matchesFilter(FilterData* filter)
{
    return !filter || meterPassesFilter(FilterModes::of(*filter), filterState());
}

void GuiMeter::read(QJSValue)
{
    if (!onGateway("read"))
        return;
    qDebug() << "read";
    if (!isWhiteListed()) {
        qDebug() << "not whitelisted";
        return;
    }
    const QPointer<GuiMbusEntity> self = guard();
    m_meter->readMeter([self](MbusResult<MbusMeterData> result) {
        const int status = result.status;
        const QVariantList records = status == 1 ? meterRecordsForDisplay(result.value.records) : QVariantList();
        std::shared_ptr<const _mbus_frame> undecrypted = result.value.undecrypted;
        post(self, [self, status, records, undecrypted]() {
            auto* meter = static_cast<GuiMeter*>(self.data());
            switch (status) {
            case 1:
                meter->holdUndecrypted(nullptr);
                meter->setRecords(records);
                meter->setCouldDecrypt(true);
                meter->setReceivedMessage(true);
                break;
            case 2:
                // Records of an earlier read would pass for this one's.
                meter->holdUndecrypted(nullptr);
                meter->setRecords(records);
                meter->setReceivedMessage(false);
                break;
            case 3:
                // What the key store's key makes of the telegram is shown instead.
                meter->holdUndecrypted(undecrypted);
                meter->setReceivedMessage(true);
                meter->setCouldDecrypt(false);
                break;
            default:
                break;
            }
        });
    });
}

void GuiMeter::holdUndecrypted(std::shared_ptr<const _mbus_frame> reply)
{
    m_undecrypted.set(std::move(reply));
    openWithStoreKey();
}

bool GuiMeter::storeKeyProven() const
{
    const MbusResult<std::string> found = BackendHooks::findKey(secondaryAddress());
    return found.status == 1 && proveKey(*this, QString::fromStdString(found.value)).verdict == KeyProof::Opens;
}

static_assert(int(KeyProof::NoTelegram) == GuiMeter::StoreKeyUntested && int(KeyProof::NoKey) == GuiMeter::StoreKeyMissing
                  && int(KeyProof::Opens) == GuiMeter::StoreKeyOpens && int(KeyProof::DoesNotOpen) == GuiMeter::StoreKeyDoesNotOpen,
              "the meter's proof property carries KeyProof's verdicts");

void GuiMeter::openWithStoreKey()
{
    if (!undecryptedReply()) {
        setRecordsDecryptedHere(false);
        setStoreKeyProof(StoreKeyUntested);
        return;
    }
    const MbusResult<std::string> found = BackendHooks::findKey(secondaryAddress());
    MbusMeterData reading;
    const KeyProof proof = proveKey(*this, found.status == 1 ? QString::fromStdString(found.value) : QString(), &reading);
    const bool opened = proof.verdict == KeyProof::Opens;
    setRecordsDecryptedHere(opened);
    setRecords(opened ? meterRecordsForDisplay(reading.records) : QVariantList());
    setStoreKeyProof(proof.verdict);
    if (opened)
        qDebug() << "the key store's key opens the telegram of" << id() << "- its readings are decrypted here";
    else if (proof.verdict != KeyProof::NoKey)
        qDebug() << "the key store's key for" << id() << "does not open its telegram:" << mbusDecryptResultText(proof.check);
}

void GuiMeter::readInfo()
{
    if (!onGateway("read info"))
        return;
    m_gateway->readMeterInfo(secondaryAddress());
}

void GuiMeter::testConnection()
{
    if (!isWhiteListed()) {
        qDebug() << "not effectively whitelisted";
        return;
    }
    readInfo();
    read(QJSValue());
}

void GuiMeter::loadKeyFromKeyStore()
{
    if (!onGateway("key store lookup"))
        return;
    // The store's key may have changed: the telegram read this session tells again.
    openWithStoreKey();
    const MbusResult<std::string> found = BackendHooks::findKey(secondaryAddress());
    if (found.status != 1)
        return;
    const QString key = QString::fromStdString(found.value);
    if (m_key->value().trimmed().isEmpty())
        m_key->setValue(key);
    setProvidedKey(key);
    qDebug() << "key found for" << id();
}

void GuiMeter::applyKeyIfPresent(std::function<void(bool)> done)
{
    if (!onGateway("set key")) {
        reportOnGuiThread(done, false);
        return;
    }
    if (!m_key->dirty()) {
        reportOnGuiThread(done, true);
        return;
    }
    qDebug() << "trying to set key";
    const QString key = m_key->value().trimmed();
    if (key.isEmpty()) {
        reportOnGuiThread(done, true);
        return;
    }
    if (!isWhiteListed()) {
        qDebug() << "would set key, but meter is not effectively whitelisted";
        reportOnGuiThread(done, false);
        return;
    }
    const QPointer<GuiMbusEntity> self = guard();
    m_gateway->setKey(secondaryAddress(), key, [self, key, done](MbusResult<void*> result) {
        auto* meter = static_cast<GuiMeter*>(self.data());
        const bool ok = result.status == 1;
        if (!ok) {
            qDebug() << "set key failed";
        } else {
            qDebug() << "set key success";
            if (meter) {
                meter->key()->accept(key);
                meter->setKeyIsSet(true);
            }
        }
        if (done)
            done(ok);
    });
}

void GuiMeter::addToWhiteList(VoidCallback callback)
{
    if (!onGateway("whitelist")) {
        if (callback)
            postToGuiThread([callback]() { callback(MbusResult<void*>{0, nullptr}); });
        return;
    }
    if (isWhiteListed()) {
        // Nothing was added: the caller still hears so, once.
        qDebug() << "meter is already whitelisted";
        if (callback)
            postToGuiThread([callback]() { callback(MbusResult<void*>{0, nullptr}); });
        return;
    }
    qDebug() << "trying to add to whitelist";
    m_doWhitelist->setValue(true);
    const QPointer<GuiMbusEntity> self = guard();
    m_gateway->addToWhitelist(secondaryAddress(), [self, callback](MbusResult<void*> result) {
        auto* meter = static_cast<GuiMeter*>(self.data());
        if (result.status == 1) {
            qDebug() << "add whitelist success";
            if (meter)
                meter->doWhitelist()->accept(true);
        } else {
            qDebug() << "add whitelist failed";
        }
        if (callback)
            callback(result);
    });
}

void GuiMeter::removeFromWhitelist(VoidCallback callback)
{
    if (!onGateway("un-whitelist")) {
        if (callback)
            postToGuiThread([callback]() { callback(MbusResult<void*>{0, nullptr}); });
        return;
    }
    if (!isWhiteListed()) {
        qDebug() << "meter is not whitelisted";
        if (callback)
            postToGuiThread([callback]() { callback(MbusResult<void*>{0, nullptr}); });
        return;
    }
    qDebug() << "trying to remove from whitelist";
    m_doWhitelist->setValue(false);
    const QPointer<GuiMbusEntity> self = guard();
    m_gateway->removeFromWhitelist(secondaryAddress(), [self, callback](MbusResult<void*> result) {
        auto* meter = static_cast<GuiMeter*>(self.data());
        if (result.status == 1) {
            qDebug() << "remove from whitelist success";
            if (meter) {
                meter->doWhitelist()->accept(false);
                // Sent again once the meter is whitelisted again.
                if (!meter->primaryId()->value().trimmed().isEmpty() && !meter->primaryId()->dirty())
                    meter->primaryId()->forceDirty();
                if (!meter->key()->value().trimmed().isEmpty() && !meter->key()->dirty())
                    meter->key()->forceDirty();
            }
        } else {
            qDebug() << "remove from whitelist failed";
        }
        if (callback)
            callback(result);
    });
}

void GuiMeter::clearWhitelistState(bool withReception)
{
    setWhiteListSlot(0);
    m_doWhitelist->accept(false);
    setKeyIsSet(false);
    if (withReception) {
        setCouldDecrypt(false);
        setReceivedMessage(false);
        holdUndecrypted(nullptr);
        setRecords(QVariantList());
    }
}

void GuiMeter::applyFollowUps(std::function<void(bool)> done)
{
    m_doWhitelist->accept(true);
    applyKeyIfPresent(std::move(done));
    GuiDevice::apply();
}

void GuiMeter::apply()
{
    apply(std::function<void(bool)>());
}

void GuiMeter::apply(std::function<void(bool)> callback)
{
    if (!onGateway("apply")) {
        reportOnGuiThread(callback, false);
        return;
    }
    if (!onGuiThread()) {
        // Lists and slots are decided on the GUI thread; a meter gone by then reports failure.
        const QPointer<GuiMbusEntity> self = guard();
        postToGuiThread([self, callback]() {
            if (self)
                static_cast<GuiMeter*>(self.data())->apply(callback);
            else if (callback)
                callback(false);
        });
        return;
    }
    const bool whitelisted = isWhiteListed();
    const bool wish = m_doWhitelist->value();
    if (!whitelisted && !wish) {
        reportOnGuiThread(callback, true);
        return;
    }
    // A key is written per slot: whoever waits for the outcome hears of it only once the key
    // write has ended, so that a run never reports keys that are still to come or that failed.
    if (whitelisted && wish) {
        applyKeyIfPresent(callback);
        GuiDevice::apply();
        return;
    }
    const QPointer<GuiMbusEntity> self = guard();
    if (!whitelisted) {
        addToWhiteList([self, callback](MbusResult<void*> result) {
            if (result.status != 1) {
                qDebug() << "whitelisting failed";
                if (callback)
                    callback(false);
                return;
            }
            if (self)
                static_cast<GuiMeter*>(self.data())->applyFollowUps(callback);
            else if (callback)
                callback(true);
        });
        return;
    }
    removeFromWhitelist([self, callback](MbusResult<void*> result) {
        const bool ok = result.status == 1;
        if (ok) {
            qDebug() << "remove whitelist success";
            if (self)
                static_cast<GuiMeter*>(self.data())->doWhitelist()->accept(false);
        } else {
            qDebug() << "remove whitelist failed";
        }
        if (callback)
            callback(ok);
    });
}

void GuiMeter::reset()
{
    GuiDevice::reset();
    m_doWhitelist->reset();
    m_key->reset();
}

void GuiMeter::changeWhitelistedRemotelyTo(bool whitelist)
{
    if (!onGateway("whitelist change"))
        return;
    const QPointer<GuiMbusEntity> self = guard();
    m_gateway->refreshWhiteList([self, whitelist](MbusResult<std::list<WhitelistEntry>> result) {
        if (result.status != 1) {
            qDebug() << "whitelist refresh failed, will not try to further modify whitelist";
            return;
        }
        auto* meter = static_cast<GuiMeter*>(self.data());
        if (!meter)
            return;
        if (whitelist)
            meter->addToWhiteList(nullptr);
        else
            meter->removeFromWhitelist(nullptr);
    });
}

void GuiMeter::remove()
{
    if (!onGateway("remove"))
        return;
    if (!isWhiteListed()) {
        qDebug() << "meter removing itself" << this;
        m_gateway->remove(this);
        return;
    }
    // A whitelisted meter leaves the view once the gateway has dropped its entry: gone at once,
    // the count would be lowered twice (here and by the removal) and the next add would land on
    // another meter's entry; a refused removal would leave an entry nobody sees.
    const QPointer<GuiMbusEntity> self = guard();
    removeFromWhitelist([self](MbusResult<void*> result) {
        auto* meter = static_cast<GuiMeter*>(self.data());
        if (!meter)
            return;
        if (result.status != 1) {
            qWarning() << "meter stays in the list: its whitelist entry could not be removed" << meter;
            return;
        }
        qDebug() << "meter removing itself" << meter;
        meter->m_gateway->remove(meter);
    });
}
