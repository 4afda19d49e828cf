/*
 * Keeps the identity, the editable primary address and the typed name of one device for the GUI.
 * The constructor splits the secondary address into the fields that the search later tests. Edits
 * wait in m_primaryId and in the pending name until they are applied or reset. The primary address
 * counts as accepted only after the bus entity has confirmed it, while a pending name becomes the
 * name without any bus traffic. Filtering ends in the visible flag.
 */
#include "viewmodel/GuiDevice.h"

#include "address/SecondaryAddress.h"
#include "app/Helpers.h"
#include "gateway/MbusEntity.h"
#include "viewmodel/FilterData.h"
#include "viewmodel/TreeItem.h"

#include <QDebug>
#include <QStandardItem>

GuiDevice::GuiDevice(QObject* parent)
    : GuiMbusEntity(parent)
{
}

GuiDevice::GuiDevice(MbusSecondaryAddress secondaryAddress, QObject* parent)
    : GuiMbusEntity(parent)
    , m_secondaryAddress(secondaryAddress)
{
    // The fields are set directly rather than through the setters, as nobody can be connected to
    // the signals during construction. Name and id start from the same hex text, so an unnamed
    // device shows its identification number.
    m_secondaryId.set(toHexString(static_cast<uint64_t>(secondaryAddress)));
    const DecodedSecondaryAddress decoded = decodeSecondaryAddress(secondaryAddress);
    const QString idText = toHexString(decoded.id);
    m_name.set(idText);
    m_id.set(idText);
    m_manufacturer.set(decoded.manufacturer);
    m_version.set(decoded.version);
    m_medium.set(decoded.medium);
    m_treeItem = createBindingItem(this);
    m_primaryId = makeAcceptable<AcceptableStringProperty>(QString());
}

GuiDevice::~GuiDevice() = default;

TAVELO_LOCKED_SETTER(GuiDevice, setVisible, bool, m_visible, visibleChanged)
TAVELO_LOCKED_SETTER(GuiDevice, setMatches, bool, m_matches, matchesChanged)
TAVELO_LOCKED_SETTER(GuiDevice, setDeviceType, const QString&, m_deviceType, deviceTypeChanged)
TAVELO_LOCKED_SETTER(GuiDevice, setName, const QString&, m_name, nameChanged)
TAVELO_LOCKED_SETTER(GuiDevice, setSecondaryId, const QString&, m_secondaryId, secondaryIdChanged)
TAVELO_LOCKED_SETTER(GuiDevice, setId, const QString&, m_id, idChanged)
TAVELO_LOCKED_SETTER(GuiDevice, setManufacturer, const QString&, m_manufacturer, manufacturerChanged)
TAVELO_LOCKED_SETTER(GuiDevice, setVersion, quint8, m_version, versionChanged)
TAVELO_LOCKED_SETTER(GuiDevice, setMedium, const QString&, m_medium, mediumChanged)
TAVELO_LOCKED_SETTER(GuiDevice, setTab, int, m_tab, tabChanged)

void GuiDevice::apply()
{
    applyPrimaryAddress(nullptr);
}

void GuiDevice::applyPrimaryAddress(std::function<void(ApplyStep)> done)
{
    qDebug() << "applying configuration";
    // Wraps done so that the paths below can report without testing for an empty function, which
    // is what apply() passes.
    const auto report = [done](ApplyStep step) {
        if (done)
            done(step);
    };
    if (!m_primaryId || !m_primaryId->dirty()) {
        report(ApplyStep::Skipped);
        return;
    }
    const QString text = m_primaryId->value();
    bool ok = false;
    // Text such as "" or "12a" does not convert and ends as Failed, with nothing sent.
    const int number = text.toInt(&ok);
    if (!ok) {
        qDebug() << "address is not an int:" << text;
        report(ApplyStep::Failed);
        return;
    }
    // One byte on the line: anything above the slaves' addresses would reach another device.
    if (number < 0 || number > 250) {
        qWarning() << "primary address out of range, not sent:" << number;
        return;
    }
    if (!m_entity) {
        qWarning() << "device has no bus entity, primary address not sent";
        report(ApplyStep::Failed);
        return;
    }
    const MbusPrimaryAddress address = static_cast<MbusPrimaryAddress>(number);
    // The device may be gone when the result arrives: accept on the GUI thread through a guard.
    QPointer<GuiMbusEntity> guard(this);
    // The number that was sent is captured, not the text: an edit made while the request is under
    // way is not taken for the confirmed address, and "007" is accepted as "7".
    m_entity->setPrimaryAddress(address, [guard, address, done](MbusResult<void*> result) {
        const bool confirmed = result.status == 1;
        // Only accept needs the device; done is called even when the guard has become null, so a
        // caller that counts answers still gets this one.
        postToGuiThread([guard, address, done, confirmed]() {
            auto* device = qobject_cast<GuiDevice*>(guard.data());
            if (device && confirmed)
                device->primaryId()->accept(QString::number(address));
            if (done)
                done(confirmed ? ApplyStep::Done : ApplyStep::Failed);
        });
    });
}

void GuiDevice::reset()
{
    qDebug() << "resetting configuration";
    if (m_primaryId)
        m_primaryId->reset();
    // Clearing the flag is enough to drop the edit, because pendingName() ignores m_pendingName
    // while the flag is false.
    if (m_namePending) {
        m_namePending = false;
        emit pendingNameChanged();
    }
}

QString GuiDevice::pendingName() const
{
    return m_namePending ? m_pendingName : name();
}

void GuiDevice::setPendingName(const QString& value)
{
    const bool pending = value != name();
    // Signals only on a real change. With the name "A", typing "B" sets the edit, "B" again
    // returns here, and "A" clears the edit and signals.
    if (pending == m_namePending && (!pending || value == m_pendingName))
        return;
    m_namePending = pending;
    m_pendingName = pending ? value : QString();
    emit pendingNameChanged();
}

bool GuiDevice::nameDirty() const
{
    return m_namePending;
}

void GuiDevice::acceptPendingName()
{
    if (!m_namePending)
        return;
    const QString typed = m_pendingName;
    // Cleared before setName, so that a slot on nameChanged already reads the new name from
    // pendingName() and finds nameDirty() false.
    m_namePending = false;
    // Trimming only decides whether the text is blank; otherwise the name is stored exactly as
    // typed.
    setName(typed.trimmed().isEmpty() ? id() : typed);
    emit pendingNameChanged();
}

bool GuiDevice::matchesSearchText(const QString& search) const
{
    const QString s = search.trimmed();
    if (s.isEmpty())
        return true;
    // A device made by the default constructor has no primaryId, hence the null test.
    if (m_primaryId && m_primaryId->value().contains(s, Qt::CaseSensitive))
        return true;
    for (const QString& field : {secondaryId(), id(), name(), manufacturer(), medium()}) {
        if (field.contains(s, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool GuiDevice::matchesSearch(FilterData* filter) const
{
    return !filter || matchesSearchText(filter->search());
}

void GuiDevice::applyFilter(FilterData* filter)
{
    // Only the search text counts here; matchesFilter() is a separate test that does not affect
    // this flag.
    setVisible(matchesSearch(filter));
}
