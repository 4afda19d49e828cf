#include "commissioning/KeyCheck.h"

#include "commissioning/BusFollower.h"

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
    m_bus = bus;
    if (m_bus)
        refreshOnBusChanges(m_bus, this, [this]() { refresh(); });
    refresh();
    emit busChanged();
}

void KeyCheck::setSetup(SetupData* setup)
{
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
    m_issues = m_bus && m_setup ? collectKeyIssues(*m_bus, *m_setup) : std::vector<KeyIssue>();
    endResetModel();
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
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> KeyCheck::roleNames() const
{
    return {{KindRole, "kind"},         {ActionRole, "action"},         {GatewayIdRole, "gatewayId"},
            {MeterIdRole, "meterId"},   {ManufacturerRole, "manufacturer"}, {SubjectRole, "subject"},
            {Qt::DisplayRole, "display"}};
}

bool KeyCheck::resolve(int row)
{
    if (row < 0 || row >= count()) {
        qDebug() << "key check: no line" << row;
        return false;
    }
    const KeyIssue issue = m_issues[size_t(row)];
    switch (issue.action) {
    case KeyIssue::SetKey:
        return setKey(issue);
    case KeyIssue::ReadAgain:
        return readAgain(issue);
    case KeyIssue::RemoveKey: {
        if (!m_setup || !m_setup->keyStore().removeKey(issue.scope, issue.storeName)) {
            qDebug().noquote() << "key check: no stale key" << issue.subject;
            refresh();
            return false;
        }
        qDebug().noquote() << "key check: removed stale key" << issue.subject;
        refresh();
        emit keyStoreChanged();
        return true;
    }
    case KeyIssue::NoAction:
        break;
    }
    qDebug().noquote() << "key check: nothing to do for" << issue.subject;
    return false;
}

bool KeyCheck::setKey(const KeyIssue& issue)
{
    if (!m_bus || !m_setup)
        return false;
    GuiMeter* meter = nullptr;
    for (GuiGateway* gateway : m_bus->gateways()) {
        if (gateway->secondaryAddress() == issue.gateway)
            meter = gateway->findMeter(issue.meter);
    }
    const MbusResult<std::string> found = m_setup->keyStore().findKey(issue.meter);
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
    return true;
}

bool KeyCheck::readAgain(const KeyIssue& issue)
{
    if (!m_bus)
        return false;
    for (GuiGateway* gateway : m_bus->gateways()) {
        if (gateway->secondaryAddress() != issue.gateway)
            continue;
        if (GuiMeter* meter = gateway->findMeter(issue.meter)) {
            qDebug().noquote() << "key check: reading again" << issue.subject;
            meter->testConnection();
            return true;
        }
    }
    qDebug().noquote() << "key check: meter gone" << issue.subject;
    refresh();
    return false;
}
