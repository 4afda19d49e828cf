#pragma once

#include "address/MbusTypes.h"

#include <QString>
#include <QStringList>
#include <Qt>

#include <vector>

class GuiMbus;
class QIODevice;

// Which gateway hears which meter how well: one row per meter that some gateway of a channel
// hears (radio scan list) or forwards (whitelist), one cell per gateway. Read from the
// view-models on the GUI thread; nothing is sent on the bus.

struct CoverageGateway
{
    MbusSecondaryAddress address = 0;
    QString id;
    QString name;
    int whitelistEntries = 0;
    int heardMeters = 0;
    bool full() const { return whitelistEntries >= kWhitelistCapacity; }

    static constexpr int kWhitelistCapacity = 63;
};

struct CoverageCell
{
    bool heard = false;       // in the gateway's radio scan list
    int rssi = 0;             // dBm, as the gateway last reported it; meaningful when heard
    bool whitelisted = false; // the gateway forwards the meter
};

struct CoverageRow
{
    MbusSecondaryAddress address = 0;
    QString id;
    QString manufacturer;
    QString medium;
    QString name;
    std::vector<CoverageCell> cells; // one per gateway, in gateway order
    int paths = 0;                   // gateways that hear the meter
    int bestRssi = 0;                // strongest reception; meaningful when paths > 0
    bool whitelisted = false;        // some gateway forwards it

    // Only one gateway hears it, and not well: losing that path loses the meter.
    bool singleWeakPath() const { return paths == 1 && bestRssi < kWeakRssi; }
    QStringList whitelistedOn(const std::vector<CoverageGateway>& gateways) const;

    static constexpr int kWeakRssi = -80;
};

struct CoverageData
{
    std::vector<CoverageGateway> gateways;
    std::vector<CoverageRow> rows; // by identification number

    // Rows heard by more than one gateway.
    std::vector<CoverageRow> severalPaths() const;
};

// Colour scale position of a reception: 0 at -100 dBm or weaker, 1 at -50 dBm or stronger.
double coverageLevel(int rssi);

CoverageData collectCoverage(const GuiMbus& bus);

// The fixed columns before the gateways' columns.
enum CoverageColumn
{
    CoverageColumnMeter,
    CoverageColumnManufacturer,
    CoverageColumnMedium,
    CoverageColumnPaths,
    CoverageColumnBestRssi,
    CoverageFixedColumns
};

// The rows the search text (trimmed; id, name, manufacturer, medium, case-insensitive) and the
// several-paths switch let through, sorted by column (a gateway column sorts by its RSSI, a
// meter it does not hear counting as weakest). Equal rows keep their order.
std::vector<CoverageRow> filterAndSortCoverage(const CoverageData& data, const QString& search, bool severalOnly,
                                               int column, Qt::SortOrder order);

// Semicolon-separated, as the device list is: a header row, then one row per meter. A gateway
// cell holds the RSSI, or nothing when the gateway does not hear the meter. False with the
// writer's error when the device fails.
bool writeCoverageCsv(QIODevice* device, const std::vector<CoverageGateway>& gateways,
                      const std::vector<CoverageRow>& rows, QString* error);
