#pragma once

#include "app/JsonSerializable.h"

#include <QObject>
#include <QString>

#include <mutex>

class GuiMbus;
class QStandardItem;

// One M-Bus installation of a setup: its bus with gateways, meters and filter, under a name
// and a uuid that tells projects apart when files are loaded again.
class ProjectData : public QObject, public JsonSerializable
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(QString uuid READ uuid WRITE setUuid NOTIFY uuidChanged)
    Q_PROPERTY(GuiMbus* mbus READ mbus NOTIFY mbusChanged)

public:
    explicit ProjectData(QObject* parent = nullptr);
    ~ProjectData() override;

    QString name() const;
    void setName(const QString& value);
    QString description() const;
    void setDescription(const QString& value);
    QString uuid() const;
    void setUuid(const QString& value);
    GuiMbus* mbus() const { return m_mbus; }

    // The project's row in its setup's project list; owned by that list's model once added.
    QStandardItem* treeItem() const { return m_treeItem; }

    Q_INVOKABLE int countGateways() const;
    // Entries: a meter heard by several gateways counts once for each of them.
    Q_INVOKABLE int countMeters() const;
    // Meters: each secondary address once, however many gateways list it.
    Q_INVOKABLE int countDistinctMeters() const;

    void serialize(QJsonObject& out) override;
    void deserialize(const QJsonObject& in) override;

signals:
    void nameChanged();
    void descriptionChanged();
    void uuidChanged();
    void mbusChanged();

private:
    QStandardItem* m_treeItem = nullptr;
    mutable std::mutex m_nameMutex;
    QString m_name;
    mutable std::mutex m_descriptionMutex;
    QString m_description;
    mutable std::mutex m_uuidMutex;
    QString m_uuid;
    GuiMbus* m_mbus = nullptr;
};
