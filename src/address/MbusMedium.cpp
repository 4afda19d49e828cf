/*
 * Looks up medium names in a table that is read from an embedded resource on demand and then kept
 * for the life of the process.
 */
#include "address/MbusMedium.h"

#include "address/DelimitedFile.h"

#include <QDebug>

#include <map>
#include <mutex>

// Q_INIT_RESOURCE has to be used outside any namespace.
static void initAddressResources()
{
    Q_INIT_RESOURCE(tavelo_address);
}

namespace {
std::mutex g_mediumMutex;
std::map<uint8_t, QString> g_mediumTable;

// Runs with g_mediumMutex held by getMbusMedium(). A malformed line is logged and skipped, the
// others still count, and a later entry for the same code replaces the earlier one.
void fillMediumTable()
{
    qDebug() << "initializing medium map started!";
    readDelimitedFile(QStringLiteral(":/other/device_type.txt"), [](const QStringList& tokens) {
        if (tokens.size() != 2) {
            qDebug() << "unexpected number of tokens" << tokens;
            return;
        }
        bool ok = false;
        const uint code = tokens.at(1).trimmed().toUInt(&ok, 16);
        if (!ok) {
            qDebug() << "error parsing hex part" << tokens.at(1);
            return;
        }
        g_mediumTable[static_cast<uint8_t>(code & 0xFF)] = tokens.at(0);
    });
    qDebug() << "initializing medium map done!";
}
}

QString getMbusMedium(uint8_t code)
{
    // The resource must be registered before the table file is opened; call_once does it a single
    // time even when threads race.
    static std::once_flag resourcesOnce;
    std::call_once(resourcesOnce, initAddressResources);

    std::lock_guard<std::mutex> lock(g_mediumMutex);
    // An empty table (missing resource) is tried again on the next lookup.
    if (g_mediumTable.empty())
        fillMediumTable();
    const auto it = g_mediumTable.find(code);
    return it == g_mediumTable.end() ? QString() : it->second;
}
