/*
 * Lists the key issues found between a bus and the setup's key store, and carries out the remedy
 * each one names. resolve dispatches on an issue's action, while replaceKey takes a typed key,
 * tries it on the meter's undecrypted telegram and stores it only if it opens that. Issues refer
 * to gateway and meter by address, so meterOf looks the meter up anew each time and it may be
 * gone. Where a store change concerns keys that meters hold, meterKeysFollowStore updates them
 * before refresh collects the issues again.
 */
#include "commissioning/KeyCheck.h"

#include "commissioning/BusFollower.h"

#include "address/Validators.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"
#include "viewmodel/AcceptableProperties.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <QDebug>

KeyCheck::KeyCheck(QObject* parent)
    : QAbstractListModel(parent)
{
}

void KeyCheck::setBus(GuiMbus* bus)
{
    if (m_bus == bus)
        return;
    if (m_bus)
        disconnect(m_bus, nullptr, this, nullptr);
    // The old bus is disconnected by now, so following the new one does not leave this object tied
    // to both.
    m_bus = bus;
    if (m_bus)
        refreshOnBusChanges(m_bus, this, [this]() { refresh(); });
    refresh();
    emit busChanged();
}

void KeyCheck::setSetup(SetupData* setup)
{
    // Nothing is connected to the setup here: a later change in its key store shows in the list
    // only at the next refresh.
    if (m_setup == setup)
        return;
    m_setup = setup;
    refresh();
    emit setupChanged();
}

void KeyCheck::refresh()
{
    const int before = count();
    beginResetModel();
    // Issues come from comparing bus and setup, so with either one missing the list is empty.
    m_issues = m_bus && m_setup ? collectKeyIssues(*m_bus, *m_setup) : std::vector<KeyIssue>();
    endResetModel();
    // Tells only of a different number of lines. Lines that changed while their number stayed the
    // same reach the views through the model reset.
    if (count() != before)
        emit countChanged();
}

int KeyCheck::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant KeyCheck::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return QVariant();
    const KeyIssue& issue = m_issues[size_t(index.row())];
    switch (role) {
    case KindRole:
        // The enum values go out as int, so that delegates receive plain numbers.
        return int(issue.kind);
    case ActionRole:
        return int(issue.action);
    case GatewayIdRole:
        return issue.gatewayId;
    case MeterIdRole:
        return issue.meterId;
    case ManufacturerRole:
        return issue.manufacturer;
    case Qt::DisplayRole:
    case SubjectRole:
        return issue.subject;
    case ProofRole:
        return int(issue.proof);
    case KeyNameRole:
        return issue.keyName;
    case FailedCheckRole:
        return int(issue.failedCheck);
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> KeyCheck::roleNames() const
{
    // This replaces the base class's role names instead of extending them, which is why display is
    // listed as well.
    return {{KindRole, "kind"},         {ActionRole, "action"},         {GatewayIdRole, "gatewayId"},
            {MeterIdRole, "meterId"},   {ManufacturerRole, "manufacturer"}, {SubjectRole, "subject"},
            {ProofRole, "proof"},       {KeyNameRole, "keyName"},       {FailedCheckRole, "failedCheck"},
            {Qt::DisplayRole, "display"}};
}

bool KeyCheck::resolve(int row)
{
    if (row < 0 || row >= count()) {
        qDebug() << "key check: no line" << row;
        return false;
    }
    // A copy, because the actions take the issue by reference and may call refresh, which replaces
    // m_issues; a reference into the vector would then dangle.
    const KeyIssue issue = m_issues[size_t(row)];
    switch (issue.action) {
    case KeyIssue::SetKey:
        return setKey(issue);
    case KeyIssue::ReadAgain:
        return readAgain(issue);
    case KeyIssue::RemoveKey:
        return removeKey(issue);
    case KeyIssue::NoAction:
        break;
    }
    qDebug().noquote() << "key check: nothing to do for" << issue.subject;
    return false;
}

// The gateway has to match first, since the same meter address can occur under several gateways.
// Gives null without a bus or when the gateway is no longer on it, which callers take as "meter
// gone".
GuiMeter* KeyCheck::meterOf(const KeyIssue& issue) const
{
    if (!m_bus)
        return nullptr;
    for (GuiGateway* gateway : m_bus->gateways()) {
        if (gateway->secondaryAddress() == issue.gateway)
            return gateway->findMeter(issue.meter);
    }
    return nullptr;
}

bool KeyCheck::removeKey(const KeyIssue& issue)
{
    const bool stale = issue.kind == KeyIssue::StaleKey;
    // A key that is no longer in the store means the list is out of date, so it is rebuilt and the
    // caller gets false.
    if (!m_setup || !m_setup->keyStore().removeKey(issue.scope, issue.storeName)) {
        qDebug().noquote() << "key check: no such key in the store" << keyEntrySource(issue.scope, issue.storeName);
        refresh();
        return false;
    }
    if (stale) {
        qDebug().noquote() << "key check: removed stale key" << issue.subject;
    } else {
        qDebug().noquote() << "key check: removed" << keyEntrySource(issue.scope, issue.storeName)
                           << "from the key store: it does not open the telegram of" << issue.subject;
        // Reached for kinds other than a stale key: meters may hold the removed key, so they must
        // be brought into line before refresh looks at them again.
        meterKeysFollowStore();
    }
    refresh();
    emit keyStoreChanged();
    return true;
}

int KeyCheck::replaceKey(int row, const QString& key)
{
    // The row is checked before it is used as an index. Without a setup the meter stays null, so
    // m_setup can be used freely once the meter check below has passed.
    GuiMeter* meter = row >= 0 && row < count() && m_setup ? meterOf(m_issues[size_t(row)]) : nullptr;
    if (!meter || !meter->undecryptedReply()) {
        qDebug() << "key check: no telegram to try a key on for line" << row;
        refresh();
        return ReplacementNoTelegram;
    }
    const QString subject = m_issues[size_t(row)].subject;
    // From here on this checked copy is what gets tried and stored, not the key passed in.
    QString text = key;
    if (!isValidKey(text)) {
        qDebug().noquote() << "key check: the key typed for" << subject << "is not 32 hexadecimal digits";
        return ReplacementInvalid;
    }
    // The proof comes before the store is touched, so a key that does not open the telegram leaves
    // the store as it was; only the failed check is kept, in m_lastFailedCheck.
    const KeyProof proof = proveKey(*meter, text);
    if (proof.verdict != KeyProof::Opens) {
        m_lastFailedCheck = QString::fromLatin1(mbusDecryptResultText(proof.check));
        qDebug().noquote() << "key check: the key typed for" << subject << "does not open its telegram either:" << m_lastFailedCheck;
        return ReplacementDoesNotOpen;
    }
    KeyRecord record;
    // Manufacturer and id are both taken from the meter, which ties the record to this one device.
    KeyStore::setManufacturerText(record, meter->manufacturer());
    KeyStore::setIdText(record, meter->id());
    KeyStore::setKeyText(record, text);
    m_setup->keyStore().addKey(record);
    qDebug().noquote() << "key check: the key typed for" << subject << "opens its telegram; it is now its device key in the store";
    // Store first, then meters, then the list: refresh collects from both, so an earlier call
    // would still see the meter with its former key. keyStoreChanged goes out once all three
    // agree.
    meterKeysFollowStore();
    refresh();
    emit keyStoreChanged();
    return ReplacementStored;
}

// Compares each meter's provided key with what the store now yields and reloads those that differ.
// It covers the buses of all projects, because a stored key can concern meters outside the bus
// shown here. m_setup must be set; both callers make sure of that.
void KeyCheck::meterKeysFollowStore()
{
    QList<GuiMbus*> buses;
    for (ProjectData* project : m_setup->projects())
        buses << project->mbus();
    // The followed bus may belong to none of the projects; the check for duplicates keeps it from
    // being walked twice.
    if (m_bus && !buses.contains(m_bus))
        buses << m_bus;
    for (GuiMbus* bus : buses) {
        for (GuiGateway* gateway : bus->gateways()) {
            for (GuiMeter* meter : gateway->meters()) {
                const MbusResult<std::string> found = m_setup->keyStore().findKey(meter->secondaryAddress());
                const QString given = normalizedKey(QString::fromStdString(found.value));
                const QString had = normalizedKey(meter->providedKey());
                if (had == given)
                    continue;
                // A pending value equal to the old provided key is dropped along with that key. A
                // pending value that differs from it is someone's own entry and stays.
                if (meter->key()->dirty() && normalizedKey(meter->key()->value()) == had)
                    meter->key()->reset();
                // Cleared first, so that the old key does not stay behind when the store has none
                // to load.
                meter->setProvidedKey(QString());
                meter->loadKeyFromKeyStore();
            }
        }
    }
}

bool KeyCheck::setKey(const KeyIssue& issue)
{
    if (!m_bus || !m_setup)
        return false;
    GuiMeter* meter = meterOf(issue);
    const MbusResult<std::string> found = m_setup->keyStore().findKey(issue.meter);
    // The issue may be older than the present state, so all of it is checked again: the meter is
    // still there, the store's lookup gives status 1, and the meter is whitelisted.
    if (!meter || found.status != 1 || !meter->isWhiteListed()) {
        qDebug().noquote() << "key check: cannot set the key of" << issue.subject;
        refresh();
        return false;
    }
    qDebug().noquote() << "key check: setting the store's key of" << issue.subject;
    // The meter's own key path: the key field takes the store's key and is sent even when it
    // equals what was accepted before (the gateway may hold something else).
    meter->key()->setValue(QString::fromStdString(found.value));
    if (!meter->key()->dirty())
        meter->key()->forceDirty();
    meter->applyKeyIfPresent();
    // A reading made before the key arrived would still say it cannot be decrypted.
    meter->testConnection();
    // True says that the key and the reading were requested; the outcome of neither is looked at
    // here.
    return true;
}

bool KeyCheck::readAgain(const KeyIssue& issue)
{
    // The list is not rebuilt after a request, since the refresh tied to bus changes takes care of
    // that. Only a vanished meter calls for a rebuild right away.
    if (GuiMeter* meter = meterOf(issue)) {
        qDebug().noquote() << "key check: reading again" << issue.subject;
        meter->testConnection();
        return true;
    }
    qDebug().noquote() << "key check: meter gone" << issue.subject;
    refresh();
    return false;
}
