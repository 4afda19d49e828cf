#pragma once

#include "address/MbusTypes.h"
#include "app/JsonSerializable.h"
#include "viewmodel/AcceptableProperties.h"
#include "viewmodel/GuiMbusEntity.h"
#include "viewmodel/LockedValue.h"

#include <QString>

#include <functional>
#include <memory>

class FilterData;
class MbusEntity;
class QStandardItem;

// How one part of an apply ended, for the message to the user.
enum class ApplyStep { Skipped, Done, Failed };

// What gateways and meters have in common: identity from the secondary address, an editable
// primary address, visibility under the filter and the item in the device tree.
class GuiDevice : public GuiMbusEntity, public JsonSerializable
{
    Q_OBJECT
    Q_PROPERTY(bool visible READ visible WRITE setVisible NOTIFY visibleChanged)
    Q_PROPERTY(bool matches READ matches WRITE setMatches NOTIFY matchesChanged)
    Q_PROPERTY(QString deviceType READ deviceType WRITE setDeviceType NOTIFY deviceTypeChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    // A name typed in the details waits for Apply like the other fields; Discard drops it.
    Q_PROPERTY(QString pendingName READ pendingName WRITE setPendingName NOTIFY pendingNameChanged)
    Q_PROPERTY(bool nameDirty READ nameDirty NOTIFY pendingNameChanged)
    Q_PROPERTY(AcceptableStringProperty* primaryId READ primaryId NOTIFY primaryIdChanged)
    Q_PROPERTY(QString secondaryId READ secondaryId WRITE setSecondaryId NOTIFY secondaryIdChanged)
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString manufacturer READ manufacturer WRITE setManufacturer NOTIFY manufacturerChanged)
    Q_PROPERTY(quint8 version READ version WRITE setVersion NOTIFY versionChanged)
    Q_PROPERTY(QString medium READ medium WRITE setMedium NOTIFY mediumChanged)
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)

public:
    // Only so that the subclasses can be registered for QML: no tree item, no primaryId.
    explicit GuiDevice(QObject* parent = nullptr);
    GuiDevice(MbusSecondaryAddress secondaryAddress, QObject* parent);
    ~GuiDevice() override;

    MbusSecondaryAddress secondaryAddress() const { return m_secondaryAddress; }
    QStandardItem* treeItem() const { return m_treeItem; }
    // The tree model deleted the item (its row was removed); the device no longer touches it.
    void forgetTreeItem() { m_treeItem = nullptr; }
    MbusEntity* entity() const { return m_entity; }
    void setEntity(MbusEntity* entity) { m_entity = entity; }

    bool visible() const { return m_visible.get(); }
    void setVisible(bool value);
    bool matches() const { return m_matches.get(); }
    void setMatches(bool value);
    QString deviceType() const { return m_deviceType.get(); }
    void setDeviceType(const QString& value);
    QString name() const { return m_name.get(); }
    void setName(const QString& value);
    QString pendingName() const;
    void setPendingName(const QString& value);
    bool nameDirty() const;
    // Makes the pending name the name (blanks only: the identification number, as a new
    // device is named). Part of apply().
    void acceptPendingName();
    AcceptableStringProperty* primaryId() const { return m_primaryId.get(); }
    QString secondaryId() const { return m_secondaryId.get(); }
    void setSecondaryId(const QString& value);
    QString id() const { return m_id.get(); }
    void setId(const QString& value);
    QString manufacturer() const { return m_manufacturer.get(); }
    void setManufacturer(const QString& value);
    quint8 version() const { return m_version.get(); }
    void setVersion(quint8 value);
    QString medium() const { return m_medium.get(); }
    void setMedium(const QString& value);
    int tab() const { return m_tab.get(); }
    void setTab(int value);

    // The search test on the filter's text (trimmed; empty matches everything).
    bool matchesSearch(FilterData* filter) const;
    bool matchesSearchText(const QString& search) const;
    virtual bool matchesFilter(FilterData* filter) = 0;

    // Writes an edited primary address to the device; done (GUI thread, once) hears whether
    // one was sent and confirmed. What apply() does.
    void applyPrimaryAddress(std::function<void(ApplyStep)> done);

    // "name", "secondaryAddress" (unsigned decimal text) and "primaryAddress"; the address is
    // read by whoever creates the device, before construction.
    void serialize(QJsonObject& out) override;
    void deserialize(const QJsonObject& in) override;

public slots:
    virtual void apply();
    virtual void reset();
    void applyFilter(FilterData* filter);

signals:
    void visibleChanged();
    void matchesChanged();
    void deviceTypeChanged();
    void nameChanged();
    void pendingNameChanged();
    void primaryIdChanged();
    void secondaryIdChanged();
    void idChanged();
    void manufacturerChanged();
    void versionChanged();
    void mediumChanged();
    void tabChanged();

private:
    QStandardItem* m_treeItem = nullptr;
    MbusSecondaryAddress m_secondaryAddress = 0;
    MbusEntity* m_entity = nullptr;
    LockedValue<bool> m_visible{true};
    LockedValue<bool> m_matches{true};
    LockedValue<QString> m_deviceType;
    LockedValue<QString> m_name;
    // GUI thread only.
    bool m_namePending = false;
    QString m_pendingName;
    std::unique_ptr<AcceptableStringProperty> m_primaryId;
    LockedValue<QString> m_secondaryId;
    LockedValue<QString> m_id;
    LockedValue<QString> m_manufacturer;
    LockedValue<quint8> m_version{0};
    LockedValue<QString> m_medium;
    LockedValue<int> m_tab{0};
};
