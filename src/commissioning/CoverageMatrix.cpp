/*
 * Serves the coverage table to views as a Qt table model, in two stages: m_data holds what was
 * collected from the bus, m_rows the filtered and sorted copy that views see. refresh runs both
 * stages, while a new search text, switch or sort order runs only applyView on the data already
 * collected. m_rows is replaced only in applyView, inside a model reset followed by rebuilt. The
 * CSV export writes m_rows, so it follows the current filter and sort.
 */
#include "commissioning/CoverageMatrix.h"

#include "commissioning/BusFollower.h"

#include "app/FileFailure.h"
#include "app/LocalFileName.h"
#include "viewmodel/GuiMbus.h"

#include <QDebug>
#include <QSaveFile>

CoverageMatrix::CoverageMatrix(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void CoverageMatrix::setBus(GuiMbus* bus)
{
    if (m_bus == bus)
        return;
    // m_bus is a QPointer, so a bus deleted in the meantime reads as null and is skipped.
    // Otherwise all connections from the old bus to this object are cut before the new one is
    // followed.
    if (m_bus)
        disconnect(m_bus, nullptr, this, nullptr);
    m_bus = bus;
    if (m_bus)
        refreshOnBusChanges(m_bus, this, [this]() { refresh(); });
    // Runs before busChanged, so whoever handles that signal already finds the new bus's rows.
    // Without a bus it empties the table.
    refresh();
    emit busChanged();
}

void CoverageMatrix::setSearch(const QString& search)
{
    if (m_search == search)
        return;
    m_search = search;
    applyView();
    emit searchChanged();
}

void CoverageMatrix::setSeveralOnly(bool severalOnly)
{
    if (m_severalOnly == severalOnly)
        return;
    m_severalOnly = severalOnly;
    applyView();
    emit severalOnlyChanged();
}

void CoverageMatrix::refresh()
{
    m_data = m_bus ? collectCoverage(*m_bus) : CoverageData();
    // The bus may now have fewer gateways. With two left the columns run from 0 to 6, so a sort on
    // column 7 falls back to the meter column.
    if (m_sortColumn >= CoverageFixedColumns + gatewayCount())
        m_sortColumn = CoverageColumnMeter;
    applyView();
}

void CoverageMatrix::applyView()
{
    // The new rows must be put in place between the begin and end calls, as views drop their
    // indexes on a reset. rebuilt comes last because the count properties are notified by it and
    // have to read the finished rows.
    beginResetModel();
    m_rows = filterAndSortCoverage(m_data, m_search, m_severalOnly, m_sortColumn, m_sortOrder);
    endResetModel();
    emit rebuilt();
}

void CoverageMatrix::sort(int column, Qt::SortOrder order)
{
    // Qt uses column -1 for "no sorting"; that and columns past the last gateway leave the current
    // sort as it is.
    if (column < 0 || column >= columnCount())
        return;
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    applyView();
    emit sortChanged();
}

void CoverageMatrix::sortBy(int column)
{
    const bool again = column == m_sortColumn;
    // A new column starts ascending and a repeat gives the opposite of the current order, so
    // sort's check for an unchanged request does not swallow the call.
    sort(column, again && m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
}

int CoverageMatrix::rowCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent has no rows; columnCount follows the
    // same rule.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CoverageMatrix::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : CoverageFixedColumns + gatewayCount();
}

QVariant CoverageMatrix::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return QVariant();
    const CoverageRow& row = m_rows[size_t(index.row())];
    const int column = index.column();
    // Answered before fixed and gateway columns part ways, so the whole row can be marked,
    // whichever cell is asked.
    if (role == SingleWeakRole)
        return row.singleWeakPath();
    if (column >= CoverageFixedColumns) {
        // Column 5 is cell 0. Rows are collected with one cell per gateway, so the columnCount
        // check above bounds this index too.
        const CoverageCell& cell = row.cells[size_t(column - CoverageFixedColumns)];
        switch (role) {
        case Qt::DisplayRole:
        case TextRole:
            return cell.heard ? QString::number(cell.rssi) : QString();
        case HeardRole:
            return cell.heard;
        case RssiRole:
            // An invalid QVariant keeps "not heard" apart from a real reading; the cell's default
            // of 0 would pass for a strong one.
            return cell.heard ? QVariant(cell.rssi) : QVariant();
        case LevelRole:
            return cell.heard ? coverageLevel(cell.rssi) : 0.0;
        case WhitelistedRole:
            return cell.whitelisted;
        case GatewayRole:
            return true;
        default:
            return QVariant();
        }
    }
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        switch (column) {
        case CoverageColumnMeter:
            // The name is added only when it tells more than the id: 12345678 named Kitchen shows
            // as "12345678 (Kitchen)", while an empty name or one equal to the id shows the id
            // alone.
            return row.name == row.id || row.name.isEmpty() ? row.id : row.id + QStringLiteral(" (") + row.name + QLatin1Char(')');
        case CoverageColumnManufacturer:
            return row.manufacturer;
        case CoverageColumnMedium:
            return row.medium;
        case CoverageColumnPaths:
            return QString::number(row.paths);
        case CoverageColumnBestRssi:
            return row.paths ? QString::number(row.bestRssi) : QString();
        default:
            return QString();
        }
    // In the fixed columns these roles speak for the whole row: heard by at least one gateway, the
    // best RSSI and its level, whitelisted on some gateway.
    case HeardRole:
        return row.paths > 0;
    case RssiRole:
        return row.paths ? QVariant(row.bestRssi) : QVariant();
    case LevelRole:
        return row.paths ? coverageLevel(row.bestRssi) : 0.0;
    case WhitelistedRole:
        return row.whitelisted;
    case GatewayRole:
        return false;
    default:
        return QVariant();
    }
}

QVariant CoverageMatrix::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section >= CoverageFixedColumns)
        return m_data.gateways[size_t(section - CoverageFixedColumns)].id;
    // Indexed by CoverageColumn, so the order must follow that enum. The checks above leave only
    // sections 0 to 4 here.
    static const char* const titles[] = {"Meter", "Manufacturer", "Device Type", "Gateways", "Best RSSI"};
    return QString::fromLatin1(titles[section]);
}

QHash<int, QByteArray> CoverageMatrix::roleNames() const
{
    // Starts from the base class's names so that the standard roles stay available beside the
    // added ones.
    QHash<int, QByteArray> names = QAbstractTableModel::roleNames();
    names.insert(TextRole, "text");
    names.insert(HeardRole, "heard");
    names.insert(RssiRole, "rssi");
    names.insert(LevelRole, "level");
    names.insert(WhitelistedRole, "whitelisted");
    names.insert(GatewayRole, "gatewayCell");
    names.insert(SingleWeakRole, "singleWeak");
    return names;
}

QVariantMap CoverageMatrix::gateway(int index) const
{
    if (index < 0 || index >= gatewayCount())
        return QVariantMap();
    const CoverageGateway& g = m_data.gateways[size_t(index)];
    return QVariantMap{{QStringLiteral("id"), g.id},
                       {QStringLiteral("name"), g.name},
                       {QStringLiteral("whitelistEntries"), g.whitelistEntries},
                       {QStringLiteral("heardMeters"), g.heardMeters},
                       {QStringLiteral("full"), g.full()}};
}

QVariantMap CoverageMatrix::exportCsv(const QString& location)
{
    const QString path = localFileName(location);
    // QSaveFile writes to a temporary file and puts it in place on commit, so an existing export
    // survives a failure.
    QSaveFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qWarning().noquote() << "coverage export: cannot write" << path << file.errorString();
        return writeFailure(path, file.errorString()).toVariantMap();
    }
    QString error;
    // commit runs only after all rows were written. If writing failed, error holds the writer's
    // text; if only the commit failed, error is still empty and the file's own message is used.
    if (!writeCoverageCsv(&file, m_data.gateways, m_rows, &error) || !file.commit()) {
        const QString reason = error.isEmpty() ? file.errorString() : error;
        file.cancelWriting();
        qWarning().noquote() << "coverage export failed:" << reason;
        return writeFailure(path, reason).toVariantMap();
    }
    qDebug().noquote() << "coverage exported to" << path;
    return FileFailure{path, QString(), QString()}.toVariantMap();
}
