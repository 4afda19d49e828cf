/*
 * Builds a table of meters against gateways from the view-models, then filters, sorts and writes
 * it as CSV. collectCoverage walks the bus once, merges meter objects by secondary address into
 * one row each, and afterwards derives each row's totals from its cells. filterAndSortCoverage
 * returns copies, so the collected data stays intact and can be filtered again. A cell's position
 * in its row is its gateway's position in the gateway list; sorting, whitelistedOn and the CSV
 * columns all rely on that match.
 */
#include "commissioning/CoverageData.h"

#include "app/CsvWriter.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <algorithm>
#include <map>

namespace {

// Slots 0 to 6 count as not being in the list; 7 is the first slot that makes a meter heard or
// whitelisted.
bool listed(uint16_t slot)
{
    return slot > 6;
}

bool contains(const QString& text, const QString& search)
{
    return text.contains(search, Qt::CaseInsensitive);
}

// Negative when a sorts before b in ascending order.
int compareRows(const CoverageRow& a, const CoverageRow& b, int column)
{
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (column) {
    case CoverageColumnMeter:
        return cmp(a.id, b.id);
    case CoverageColumnManufacturer:
        return cmp(a.manufacturer, b.manufacturer);
    case CoverageColumnMedium:
        return cmp(a.medium, b.medium);
    case CoverageColumnPaths:
        return cmp(a.paths, b.paths);
    case CoverageColumnBestRssi:
        // Meters nobody hears are weaker than any reception.
        return cmp(a.paths ? a.bestRssi : -1000, b.paths ? b.bestRssi : -1000);
    default:
        break;
    }
    // Gateway columns start at CoverageFixedColumns (5), so column 7 is cell 2. A negative column
    // wraps to a huge size_t, fails the bound check below and leaves the rows equal.
    const size_t gateway = size_t(column - CoverageFixedColumns);
    if (gateway >= a.cells.size() || gateway >= b.cells.size())
        return 0;
    const CoverageCell& x = a.cells[gateway];
    const CoverageCell& y = b.cells[gateway];
    return cmp(x.heard ? x.rssi : -1000, y.heard ? y.rssi : -1000);
}

} // namespace

QStringList CoverageRow::whitelistedOn(const std::vector<CoverageGateway>& gateways) const
{
    QStringList ids;
    // Stops at the shorter of the two lists, so a gateway list that does not match the row is
    // never read past its end.
    for (size_t i = 0; i < cells.size() && i < gateways.size(); ++i) {
        if (cells[i].whitelisted)
            ids << gateways[i].id;
    }
    return ids;
}

std::vector<CoverageRow> CoverageData::severalPaths() const
{
    std::vector<CoverageRow> several;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(several), [](const CoverageRow& r) { return r.paths > 1; });
    return several;
}

double coverageLevel(int rssi)
{
    // For example, -75 dBm gives (-75 + 100) / 50.0 = 0.5, while -110 is held at 0 and -40 at 1.
    // The divisor must stay a double, or integer division would drop the fraction.
    return std::clamp((rssi + 100) / 50.0, 0.0, 1.0);
}

CoverageData collectCoverage(const GuiMbus& bus)
{
    CoverageData data;
    const QList<GuiGateway*>& gateways = bus.gateways();
    // Keyed by address, so a meter known to several gateways ends up in one row. The map's address
    // order also decides between rows with equal ids, because the sort at the end is stable.
    std::map<MbusSecondaryAddress, CoverageRow> rows;
    for (int g = 0; g < gateways.size(); ++g) {
        const GuiGateway& gateway = *gateways.at(g);
        CoverageGateway column;
        column.address = gateway.secondaryAddress();
        column.id = gateway.id();
        column.name = gateway.name();
        column.whitelistEntries = gateway.whitelistEntries();
        for (GuiMeter* meter : gateway.meters()) {
            const bool heard = listed(meter->radioScanListSlot());
            const bool whitelisted = listed(meter->whiteListSlot());
            if (!heard && !whitelisted)
                continue;
            auto found = rows.find(meter->secondaryAddress());
            if (found == rows.end()) {
                CoverageRow row;
                row.address = meter->secondaryAddress();
                row.id = meter->id();
                row.manufacturer = meter->manufacturer();
                row.medium = meter->medium();
                row.name = meter->name();
                // Cells for all gateways are made at once, so the index g is valid whichever
                // gateway brings the meter first. The texts come from the first meter object met;
                // later ones only add to the cells.
                row.cells.resize(size_t(gateways.size()));
                found = rows.emplace(row.address, row).first;
            }
            CoverageRow& row = found->second;
            CoverageCell& cell = row.cells[size_t(g)];
            // A second meter object of the same address on one gateway adds what it knows.
            if (heard && (!cell.heard || meter->signalStrength() > cell.rssi)) {
                // Counted on the cell's first reception only: a duplicate with a stronger signal
                // raises the RSSI but does not count the meter twice.
                if (!cell.heard)
                    ++column.heardMeters;
                cell.heard = true;
                cell.rssi = meter->signalStrength();
            }
            cell.whitelisted = cell.whitelisted || whitelisted;
        }
        // The column is stored as a copy, so this has to follow the meter loop that counts
        // heardMeters.
        data.gateways.push_back(column);
    }
    for (auto& entry : rows) {
        CoverageRow& row = entry.second;
        for (const CoverageCell& cell : row.cells) {
            if (cell.heard) {
                // The first heard cell sets the value outright, because bestRssi starts at 0 and a
                // maximum with negative dBm values would stay there. Cells of -90 and -70 give two
                // paths and a best RSSI of -70.
                row.bestRssi = row.paths == 0 ? cell.rssi : std::max(row.bestRssi, cell.rssi);
                ++row.paths;
            }
            row.whitelisted = row.whitelisted || cell.whitelisted;
        }
        data.rows.push_back(std::move(row));
    }
    // As people look meters up: by identification number.
    std::stable_sort(data.rows.begin(), data.rows.end(), [](const CoverageRow& a, const CoverageRow& b) { return a.id < b.id; });
    return data;
}

std::vector<CoverageRow> filterAndSortCoverage(const CoverageData& data, const QString& search, bool severalOnly,
                                               int column, Qt::SortOrder order)
{
    const QString text = search.trimmed();
    std::vector<CoverageRow> rows;
    for (const CoverageRow& row : data.rows) {
        if (severalOnly && row.paths < 2)
            continue;
        if (!text.isEmpty() && !contains(row.id, text) && !contains(row.name, text) && !contains(row.manufacturer, text)
            && !contains(row.medium, text))
            continue;
        rows.push_back(row);
    }
    // Descending order turns the comparison round instead of reversing the result, so equal rows
    // keep the id order of data.rows in both directions. Equal rows compare false either way, as a
    // strict ordering requires.
    std::stable_sort(rows.begin(), rows.end(), [column, order](const CoverageRow& a, const CoverageRow& b) {
        const int c = compareRows(a, b, column);
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    return rows;
}

bool writeCoverageCsv(QIODevice* device, const std::vector<CoverageGateway>& gateways,
                      const std::vector<CoverageRow>& rows, QString* error)
{
    CsvWriter csv(device);
    // The order of these titles must match the order of the writes in the row loop below.
    for (const char* title : {"Meter", "Manufacturer", "Device Type", "Gateways", "Best RSSI", "Whitelisted On"})
        csv.writeText(QLatin1String(title));
    for (const CoverageGateway& gateway : gateways)
        csv.writeText(gateway.id);
    csv.endRow();
    for (const CoverageRow& row : rows) {
        csv.writeText(row.id);
        csv.writeText(row.manufacturer);
        csv.writeText(row.medium);
        csv.writeNumber(row.paths);
        // An unheard meter still gets an empty field, which keeps the later columns aligned; its
        // bestRssi of 0 would read as a very strong signal.
        if (row.paths > 0)
            csv.writeNumber(row.bestRssi);
        else
            csv.writeText(QString());
        csv.writeText(row.whitelistedOn(gateways).join(QLatin1Char(' ')));
        for (const CoverageCell& cell : row.cells) {
            if (cell.heard)
                csv.writeNumber(cell.rssi);
            else
                csv.writeText(QString());
        }
        csv.endRow();
    }
    if (!csv.ok() && error)
        *error = csv.errorString();
    return csv.ok();
}
