#pragma once

#include "commissioning/CoverageData.h"
#include "viewmodel/GuiMbus.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QVariantMap>

// The coverage matrix of a channel for the configuration page: meters × gateways with the RSSI
// each gateway reports, searchable and sortable like the device tree. It follows the bus: a
// new list read or a finished bus action rebuilds it. GUI thread only.
class CoverageMatrix : public QAbstractTableModel
{
    Q_OBJECT
    Q_PROPERTY(GuiMbus* bus READ bus WRITE setBus NOTIFY busChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(bool severalOnly READ severalOnly WRITE setSeveralOnly NOTIFY severalOnlyChanged)
    Q_PROPERTY(int sortColumn READ sortColumn NOTIFY sortChanged)
    Q_PROPERTY(bool sortAscending READ sortAscending NOTIFY sortChanged)
    Q_PROPERTY(int gatewayCount READ gatewayCount NOTIFY rebuilt)
    Q_PROPERTY(int meterCount READ meterCount NOTIFY rebuilt)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY rebuilt)
    Q_PROPERTY(int fixedColumns READ fixedColumns CONSTANT)
    Q_PROPERTY(int weakRssi READ weakRssi CONSTANT)

public:
    enum Roles
    {
        TextRole = Qt::UserRole + 1,
        HeardRole,       // gateway cell: the gateway hears the meter
        RssiRole,        // gateway cell: its RSSI; fixed columns: the best one
        LevelRole,       // 0 (weak) to 1 (strong), for the colour scale
        WhitelistedRole, // gateway cell: the gateway forwards the meter
        GatewayRole,     // true for a gateway cell
        SingleWeakRole,  // the row's meter has only one weak path
    };
    Q_ENUM(Roles)

    explicit CoverageMatrix(QObject* parent = nullptr);

    GuiMbus* bus() const { return m_bus; }
    void setBus(GuiMbus* bus);
    QString search() const { return m_search; }
    void setSearch(const QString& search);
    bool severalOnly() const { return m_severalOnly; }
    void setSeveralOnly(bool severalOnly);
    int sortColumn() const { return m_sortColumn; }
    bool sortAscending() const { return m_sortOrder == Qt::AscendingOrder; }
    int gatewayCount() const { return int(m_data.gateways.size()); }
    int meterCount() const { return int(m_data.rows.size()); }
    int shownCount() const { return int(m_rows.size()); }
    int fixedColumns() const { return CoverageFixedColumns; }
    int weakRssi() const { return CoverageRow::kWeakRssi; }

    const CoverageData& data() const { return m_data; }
    const std::vector<CoverageRow>& shownRows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Reads the bus again.
    Q_INVOKABLE void refresh();
    // Sorts by the column; the same column again turns the order round.
    Q_INVOKABLE void sortBy(int column);
    // id, name, whitelistEntries, heardMeters and full of one gateway column.
    Q_INVOKABLE QVariantMap gateway(int index) const;
    // Writes the rows shown, as shown, to a local file (the path of a file URL is taken as the
    // device list's export takes it). Nothing is left behind when it fails. FileFailure's
    // "path", "problem" (empty when written) and "detail".
    Q_INVOKABLE QVariantMap exportCsv(const QString& location);

signals:
    void busChanged();
    void searchChanged();
    void severalOnlyChanged();
    void sortChanged();
    void rebuilt();

private:
    void applyView();

    QPointer<GuiMbus> m_bus;
    QString m_search;
    bool m_severalOnly = false;
    int m_sortColumn = CoverageColumnMeter;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    CoverageData m_data;
    std::vector<CoverageRow> m_rows;
};
