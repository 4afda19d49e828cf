/*
 * Runs the commands of one meter on its gateway: reading, testing, whitelisting, writing its key
 * and taking it off the list. Callbacks hold a guard instead of the meter, look whether it still
 * exists, and then update properties whose change signals recompute the data and key status. A
 * telegram the bus could not decrypt is kept and tried with the key store's key. Applying pending
 * changes settles the whitelist entry first, since key and primary address belong to it. Status 1
 * means success, and refused commands that take a callback still call it.
 */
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
template <typename T>
void reportOnGuiThread(std::function<void(T)> callback, T result)
{
    // An empty callback posts nothing. The lambda copies callback and result, so the caller's
    // locals may be gone when it runs, even where T is a const reference as in applyReporting().
    if (callback)
        GuiMbusEntity::postToGuiThread([callback, result]() { callback(result); });
}

// Takes the status testMeter() hands on: -1 when a check refused the test before a read, 1 to 3 as
// readData() tells them apart. Whatever else comes, 0 included, counts as no answer.
const char* testNoticeKey(int status)
{
    switch (status) {
    case -1:
        return "noticeMeterNotWhitelisted";
    case 1:
        return "noticeMeterAnswered";
    case 2:
        return "noticeMeterNoData";
    case 3:
        return "noticeMeterNotDecrypted";
    default:
        return "noticeMeterNoAnswer";
    }
}
}

// A skipped step adds no key, so the message names only what was done, failed or still waits. For
// example, adding with whitelist Done, key Failed and address Skipped gives noticeMeterOnReceiver,
// noticePartWhitelisted, noticePartKeyNotWritten. If the opening is still alone at the end,
// noticePartNothingToApply completes the sentence.
QStringList GuiMeter::ApplyReport::noticeKeys() const
{
    QStringList keys{QStringLiteral("noticeMeterOnReceiver")};
    if (whitelist == ApplyStep::Done)
        keys << (adding ? QStringLiteral("noticePartWhitelisted") : QStringLiteral("noticePartUnwhitelisted"));
    else if (whitelist == ApplyStep::Failed)
        keys << (adding ? QStringLiteral("noticePartNotWhitelisted") : QStringLiteral("noticePartStillWhitelisted"));
    if (key == ApplyStep::Done)
        keys << QStringLiteral("noticePartKeyWritten");
    else if (key == ApplyStep::Failed)
        keys << QStringLiteral("noticePartKeyNotWritten");
    if (address == ApplyStep::Done)
        keys << QStringLiteral("noticePartAddressSet");
    else if (address == ApplyStep::Failed)
        keys << QStringLiteral("noticePartAddressNotSet");
    if (waiting)
        keys << QStringLiteral("noticePartWaitsForWhitelist");
    if (keys.size() == 1)
        keys << QStringLiteral("noticePartNothingToApply");
    return keys;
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
    // Every input of computeDataStatus() has its signal here; one missing from this list would
    // leave the stored status stale when only that property changes.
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
    // The const filterState() cannot call this non-const method and repeats the comparison, so a
    // new limit has to go into both places.
    return radioScanListSlot() > 6;
}

bool GuiMeter::isWhiteListed()
{
    // Slot 7 is the first that counts as listed; 0, which clearWhitelistState() sets, and
    // everything up to 6 mean that the meter has no entry.
    return whiteListSlot() > 6;
}

// The order of the tests decides, as the first that fits wins. A missing entry outranks
// everything, and a missing key outranks silence: with whitelist slot 7, scan slot 9, encryption
// and no key the result is REQUIRED_KEY_MISSING even if nothing was received. Without a scan slot
// above 6 the encrypted flag has no influence.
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
    // Left over here is a whitelisted meter that was heard but not decrypted, and is either off
    // the radio scan list or not marked encrypted, so the key cannot be named as the cause.
    return TaveloEnums::TAVELO_STATUS_DATA_RECEIVE_ERROR;
}

// The encrypted flag counts only for a meter on the radio scan list. With scan slot 0 and a key
// set the result is KEY_PROVIDED_UNKNOWN, whatever encrypted() says; with scan slot 7 the flag
// picks between the encrypted and the unencrypted pair.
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
    readData(nullptr);
}

// Calls done once, if given: with -1 when a check refuses the read, otherwise with the bus status,
// after the properties have been updated on the GUI thread. A meter deleted in the meantime only
// skips the update, so whoever waits for done still hears the status.
void GuiMeter::readData(std::function<void(int)> done)
{
    if (!onGateway("read")) {
        reportOnGuiThread(done, -1);
        return;
    }
    qDebug() << "read";
    if (!isWhiteListed()) {
        qDebug() << "not whitelisted";
        reportOnGuiThread(done, -1);
        return;
    }
    const QPointer<GuiMbusEntity> self = guard();
    m_meter->readMeter([self, done](MbusResult<MbusMeterData> result) {
        const int status = result.status;
        const QVariantList records = status == 1 ? meterRecordsForDisplay(result.value.records) : QVariantList();
        std::shared_ptr<const _mbus_frame> undecrypted = result.value.undecrypted;
        postToGuiThread([self, status, records, undecrypted, done]() {
            if (auto* meter = static_cast<GuiMeter*>(self.data())) {
                switch (status) {
                case 1:
                    meter->holdUndecrypted(nullptr);
                    meter->setRecords(records);
                    // Goes before receivedMessage, because each change recomputes the data status:
                    // the other way round, an encrypted meter with a key, silent until now, would
                    // pass through DECRYPTION_ERROR.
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
            }
            if (done)
                done(status);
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

// openWithStoreKey() stores the verdict as a plain int in storeKeyProof, so the two enumerations
// must keep the same numbers.
static_assert(int(KeyProof::NoTelegram) == GuiMeter::StoreKeyUntested && int(KeyProof::NoKey) == GuiMeter::StoreKeyMissing
                  && int(KeyProof::Opens) == GuiMeter::StoreKeyOpens && int(KeyProof::DoesNotOpen) == GuiMeter::StoreKeyDoesNotOpen,
              "the meter's proof property carries KeyProof's verdicts");

// Tries the key store's key on the held telegram and publishes the readings, or an empty list when
// it does not open. couldDecrypt is left alone, so the data status keeps telling what the bus read
// reported, while recordsDecryptedHere marks readings opened on this side.
void GuiMeter::openWithStoreKey()
{
    // With no telegram held the records stay: loadKeyFromKeyStore() comes here too and must not
    // wipe what a successful read delivered.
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
    const QPointer<GuiMbusEntity> self = guard();
    testMeter([self](int status) {
        if (auto* meter = static_cast<GuiMeter*>(self.data()))
            meter->notify({QLatin1String(testNoticeKey(status))});
    });
}

void GuiMeter::testMeter(std::function<void(int)> done)
{
    if (!onGateway("test")) {
        reportOnGuiThread(done, -1);
        return;
    }
    // A confirmed whitelist without the meter ends the test at once. An unconfirmed one proves
    // nothing yet, so the meter's information is read first and the slot checked again in the
    // callback, whatever that read returned.
    if (m_gateway->whitelistConfirmed() && !isWhiteListed()) {
        qDebug() << "not effectively whitelisted";
        reportOnGuiThread(done, -1);
        return;
    }
    // Whether the meter is on the whitelist is known for sure once its information is read.
    const QPointer<GuiMbusEntity> self = guard();
    m_gateway->readMeterInfo(secondaryAddress(), [self, done](bool) {
        auto* meter = static_cast<GuiMeter*>(self.data());
        if (!meter) {
            if (done)
                done(0);
            return;
        }
        if (!meter->isWhiteListed()) {
            qDebug() << "not effectively whitelisted";
            if (done)
                done(-1);
            return;
        }
        meter->readData(done);
    });
}

void GuiMeter::notify(const QStringList& keys) const
{
    if (m_gateway)
        m_gateway->notify(keys, {id(), m_gateway->id()});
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
    // Only an empty field is filled, so a key typed by the user survives; providedKey takes the
    // store's key in either case.
    if (m_key->value().trimmed().isEmpty())
        m_key->setValue(key);
    setProvidedKey(key);
    qDebug() << "key found for" << id();
}

// Writes the key only if it is dirty, not blank and the meter has a whitelist entry. The first two
// end as Skipped, a missing entry as Failed, because there is a key to write and nowhere to put
// it. After a removal, removeFromWhitelist() marks the key dirty again, which is what lets an
// unchanged key through here.
void GuiMeter::applyKeyIfPresent(std::function<void(ApplyStep)> done)
{
    if (!onGateway("set key")) {
        reportOnGuiThread(done, ApplyStep::Failed);
        return;
    }
    if (!m_key->dirty()) {
        reportOnGuiThread(done, ApplyStep::Skipped);
        return;
    }
    qDebug() << "trying to set key";
    const QString key = m_key->value().trimmed();
    if (key.isEmpty()) {
        reportOnGuiThread(done, ApplyStep::Skipped);
        return;
    }
    if (!isWhiteListed()) {
        qDebug() << "would set key, but meter is not effectively whitelisted";
        reportOnGuiThread(done, ApplyStep::Failed);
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
                // Accepts the text that was sent, not the field's present content, which may have
                // been edited while the write was under way.
                meter->key()->accept(key);
                meter->setKeyIsSet(true);
            }
        }
        if (done)
            done(ok ? ApplyStep::Done : ApplyStep::Failed);
    });
}

// A status of 0 reaches the callback when the meter has no gateway and also when it is listed
// already, so the status alone does not tell whether an entry exists; applyReporting() and
// changeWhitelistedRemotely() look at the slot as well. The wish is raised before the command and
// not taken back here on failure, so a later apply() tries again.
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

// Brings the meter in line with a gateway that has no entry for it, sending nothing itself.
// Without withReception the last readings, the reception flags and a held telegram are kept.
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

// Needs the whitelist slot to be up to date, since applyKeyIfPresent() fails without an entry.
// Both steps start without waiting for each other and share outcome and pending: the count goes
// from 2 to 1 with the first report and to 0 with the second, which calls done with both results
// filled in. Each step must therefore report exactly once, and both on one thread, as the count is
// a plain int.
void GuiMeter::applyFollowUps(ApplyReport report, std::function<void(const ApplyReport&)> done)
{
    m_doWhitelist->accept(true);
    auto outcome = std::make_shared<ApplyReport>(report);
    auto pending = std::make_shared<int>(2);
    const auto partDone = [outcome, pending, done]() {
        if (--*pending == 0 && done)
            done(*outcome);
    };
    applyKeyIfPresent([outcome, partDone](ApplyStep step) {
        outcome->key = step;
        partDone();
    });
    applyPrimaryAddress([outcome, partDone](ApplyStep step) {
        outcome->address = step;
        partDone();
    });
}

void GuiMeter::apply()
{
    const QPointer<GuiMbusEntity> self = guard();
    applyReporting([self](const ApplyReport& report) {
        if (auto* meter = static_cast<GuiMeter*>(self.data()))
            meter->notify(report.noticeKeys());
    });
}

void GuiMeter::apply(std::function<void(bool)> callback)
{
    applyReporting([callback](const ApplyReport& report) {
        if (callback)
            callback(report.ok());
    });
}

// Four cases follow from the entry and the wish. Slot 0 without a wish only reports what waits;
// slot 0 with a wish adds the entry and then writes key and address; slot 7 with a wish goes
// straight to key and address; slot 7 without one removes the entry. The name is handled before
// the gateway check, so that part happens for a meter on no gateway too.
void GuiMeter::applyReporting(std::function<void(const ApplyReport&)> done)
{
    acceptPendingName();
    ApplyReport failed;
    failed.whitelist = ApplyStep::Failed;
    if (!onGateway("apply")) {
        // The type is spelled out because done and failed would deduce T differently, as const
        // ApplyReport& and ApplyReport.
        reportOnGuiThread<const ApplyReport&>(done, failed);
        return;
    }
    const QPointer<GuiMbusEntity> self = guard();
    if (!onGuiThread()) {
        // Lists and slots are decided on the GUI thread; a meter gone by then reports failure.
        postToGuiThread([self, done, failed]() {
            if (self)
                static_cast<GuiMeter*>(self.data())->applyReporting(done);
            else if (done)
                done(failed);
        });
        return;
    }
    const bool whitelisted = isWhiteListed();
    const bool wish = m_doWhitelist->value();
    if (!whitelisted && !wish) {
        // Keys and primary addresses belong to a whitelist entry: they wait for one.
        ApplyReport report;
        report.waiting = m_key->dirty() || (primaryId() && primaryId()->dirty());
        reportOnGuiThread<const ApplyReport&>(done, report);
        return;
    }
    // A key is written per slot: whoever waits for the outcome hears of it only once the key
    // write has ended, so that a run never reports keys that are still to come or that failed.
    if (whitelisted && wish) {
        applyFollowUps(ApplyReport(), done);
        return;
    }
    if (!whitelisted) {
        addToWhiteList([self, done](MbusResult<void*> result) {
            auto* meter = static_cast<GuiMeter*>(self.data());
            ApplyReport report;
            report.adding = true;
            // The gateway's own whitelist, read first, may name the meter already.
            const bool listed = result.status == 1 || (meter && meter->isWhiteListed());
            report.whitelist = listed ? ApplyStep::Done : ApplyStep::Failed;
            if (!listed)
                qDebug() << "whitelisting failed";
            if (listed && meter)
                meter->applyFollowUps(report, done);
            else if (done)
                done(report);
        });
        return;
    }
    removeFromWhitelist([self, done](MbusResult<void*> result) {
        auto* meter = static_cast<GuiMeter*>(self.data());
        ApplyReport report;
        // A status other than 1 still counts as done if the slot shows no entry, as with the 0 for
        // a meter that was not listed. Once the meter is deleted, only the status is left to judge
        // by.
        const bool gone = result.status == 1 || (meter && !meter->isWhiteListed());
        report.whitelist = gone ? ApplyStep::Done : ApplyStep::Failed;
        if (gone) {
            qDebug() << "remove whitelist success";
            // removeFromWhitelist() accepts the wish only after status 1; here it is settled for
            // an entry found missing as well.
            if (meter)
                meter->doWhitelist()->accept(false);
        } else {
            qDebug() << "remove whitelist failed";
        }
        if (done)
            done(report);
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
    const QPointer<GuiMbusEntity> self = guard();
    // The user hears whether the meter ended up as asked for.
    changeWhitelistedRemotely(whitelist, [self, whitelist](bool done) {
        auto* meter = static_cast<GuiMeter*>(self.data());
        if (!meter)
            return;
        ApplyReport outcome;
        outcome.adding = whitelist;
        outcome.whitelist = done ? ApplyStep::Done : ApplyStep::Failed;
        meter->notify(outcome.noticeKeys());
    });
}

// Refreshes the whitelist first, so the decision rests on the gateway's list and not on an old
// slot. Success is judged by the slot at the end, not by the command's status: asked to whitelist
// a meter the refresh shows in slot 8, addToWhiteList() hands back 0, yet done gets true. The
// gateway must therefore have updated the slot by the time it calls back. A deleted meter reports
// false.
void GuiMeter::changeWhitelistedRemotely(bool whitelist, std::function<void(bool)> done)
{
    if (!onGateway("whitelist change")) {
        reportOnGuiThread(done, false);
        return;
    }
    const QPointer<GuiMbusEntity> self = guard();
    const auto report = [self, whitelist, done]() {
        auto* meter = static_cast<GuiMeter*>(self.data());
        if (done)
            done(meter && meter->isWhiteListed() == whitelist);
    };
    m_gateway->refreshWhiteList([self, whitelist, report](MbusResult<std::list<WhitelistEntry>> result) {
        auto* meter = static_cast<GuiMeter*>(self.data());
        if (result.status != 1 || !meter) {
            qDebug() << "whitelist refresh failed, will not try to further modify whitelist";
            report();
            return;
        }
        const VoidCallback settled = [report](MbusResult<void*>) { report(); };
        if (whitelist)
            meter->addToWhiteList(settled);
        else
            meter->removeFromWhitelist(settled);
    });
}

// Unlike loadKeyFromKeyStore(), which it calls first, this replaces a typed key with the stored
// one. If setValue() leaves the key not dirty, nothing is written and done gets Skipped.
void GuiMeter::setKeyFromStore(std::function<void(ApplyStep)> done)
{
    loadKeyFromKeyStore();
    const QString stored = providedKey().trimmed();
    if (stored.isEmpty()) {
        qDebug() << "no key in the key store for" << id();
        reportOnGuiThread(done, ApplyStep::Skipped);
        return;
    }
    m_key->setValue(stored);
    applyKeyIfPresent(std::move(done));
}

void GuiMeter::remove()
{
    if (!onGateway("remove"))
        return;
    if (!isWhiteListed()) {
        qDebug() << "meter removing itself" << this;
        // No member is used after this call, so the gateway may delete the meter in it.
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
