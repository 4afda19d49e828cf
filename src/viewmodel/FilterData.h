#pragma once

#include "app/JsonSerializable.h"
#include "app/XmlSerializable.h"
#include "mbus/TaveloEnums.h"

#include <QMutex>
#include <QObject>
#include <QString>

// What the device tree shows: a search text and three modes. Read by the filter pass on the
// GUI thread and by automatic whitelisting on its own thread, hence a lock per property.
class FilterData : public QObject, public XmlSerializable, public JsonSerializable
{
    Q_OBJECT
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(TaveloEnums::KeyFilterMode keyFilterMode READ keyFilterMode WRITE setKeyFilterMode
                   NOTIFY keyFilterModeChanged)
    Q_PROPERTY(TaveloEnums::WhitelistedFilterMode whitelistedFilterMode READ whitelistedFilterMode
                   WRITE setWhitelistedFilterMode NOTIFY whitelistedFilterModeChanged)
    Q_PROPERTY(TaveloEnums::TransmissionFilterMode transmissionFilterMode READ transmissionFilterMode
                   WRITE setTransmissionFilterMode NOTIFY transmissionFilterModeChanged)
    Q_PROPERTY(bool activeFilter READ activeFilter WRITE setActiveFilter NOTIFY activeFilterChanged)

public:
    explicit FilterData(QObject* parent = nullptr);

    QString search() const;
    void setSearch(const QString& search);
    TaveloEnums::KeyFilterMode keyFilterMode() const;
    void setKeyFilterMode(TaveloEnums::KeyFilterMode mode);
    TaveloEnums::WhitelistedFilterMode whitelistedFilterMode() const;
    void setWhitelistedFilterMode(TaveloEnums::WhitelistedFilterMode mode);
    TaveloEnums::TransmissionFilterMode transmissionFilterMode() const;
    void setTransmissionFilterMode(TaveloEnums::TransmissionFilterMode mode);
    bool activeFilter() const;
    void setActiveFilter(bool active);

    // A key or whitelist mode is set: meters no longer ride along with a matching gateway.
    bool meterFiltersActive() const;
    // Any of the three modes is set; the search text does not count.
    bool anyModeActive() const;

    void serializeXml(QXmlStreamWriter&) override {}
    void deserializeXml(QXmlStreamReader&) override {}
    void serialize(QJsonObject& out) override;
    void deserialize(const QJsonObject& in) override;

public slots:
    // Back to showing everything; the search text stays.
    void reset();
    void onFilterValuesChanged();

signals:
    void searchChanged();
    void keyFilterModeChanged();
    void whitelistedFilterModeChanged();
    void transmissionFilterModeChanged();
    void activeFilterChanged();
    void filterValuesChanged();

private:
    mutable QMutex m_searchMutex;
    QString m_search;
    mutable QMutex m_keyFilterModeMutex;
    TaveloEnums::KeyFilterMode m_keyFilterMode = TaveloEnums::KeyFilterModeAll;
    mutable QMutex m_whitelistedFilterModeMutex;
    TaveloEnums::WhitelistedFilterMode m_whitelistedFilterMode = TaveloEnums::WhitelistedFilterModeAll;
    mutable QMutex m_transmissionFilterModeMutex;
    TaveloEnums::TransmissionFilterMode m_transmissionFilterMode = TaveloEnums::TransmissionFilterModeAll;
    mutable QMutex m_activeFilterMutex;
    bool m_activeFilter = false;
};
