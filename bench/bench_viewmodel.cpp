// Device tree costs on the GUI thread for a channel of 1,000 and of 10,000 meters (2 and 20
// gateways with 500 meters each): building the tree from radio scan lists, one filter pass
// (devices and proxy) for three kinds of filter change, and one 500-entry radio scan list
// merge, first reading (500 new meters) and re-reading (same meters, new signal strengths).
// The proxy is fully mapped first, as the tree view does with every gateway expanded.
//
//   bench_viewmodel [repeats [gateways gateways]]    default 7 repeats of 2 and 20 gateways;
//   medians are printed
#include "address/MbusTypes.h"
#include "gateway/RadioScanListEntry.h"
#include "viewmodel/FilterData.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/TaveloProxyModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace {

constexpr int kMetersPerGateway = 500;
constexpr uint64_t kGatewayBase = 0x3601455800000000ULL; // medium 0x36, version 1, QJX
constexpr uint64_t kMeterBase = 0x0701042400000000ULL;   // water meters

void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

uint32_t bcd(uint32_t n)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 4, n /= 10)
        out |= (n % 10) << shift;
    return out;
}

std::list<RadioScanListEntry> scanList(int gateway, int rssiShift)
{
    std::list<RadioScanListEntry> entries;
    for (int m = 0; m < kMetersPerGateway; ++m) {
        RadioScanListEntry entry;
        entry.secondaryAddress = kMeterBase | bcd(static_cast<uint32_t>(gateway * 100000 + m));
        entry.rssi = static_cast<int8_t>(-60 - (m + rssiShift) % 40);
        entry.encrypted = m % 2 == 0;
        entries.push_back(entry);
    }
    return entries;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double timeMs(const std::function<void()>& fn)
{
    QElapsedTimer timer;
    timer.start();
    fn();
    return timer.nsecsElapsed() / 1e6;
}

// Every gateway row mapped, as an expanded tree view has them.
void mapAll(QAbstractItemModel* proxy)
{
    for (int row = 0; row < proxy->rowCount(); ++row)
        proxy->rowCount(proxy->index(row, 0));
}

struct Figures
{
    int meters = 0;
    double build = 0;
    double passSearch = 0;
    double passKey = 0;
    double passClear = 0;
    double refilterOnly = 0;
    double firstMerge = 0;
    double reMerge = 0;
};

Figures measureChannel(int gateways, int repeats)
{
    Figures f;
    f.meters = gateways * kMetersPerGateway;
    auto bus = std::make_unique<GuiMbus>();
    QAbstractItemModel* proxy = bus->getGuiModel();
    mapAll(proxy);
    f.build = timeMs([&] {
        for (int g = 0; g < gateways; ++g) {
            GuiGateway* gateway = bus->findOrCreateGateway(kGatewayBase | bcd(static_cast<uint32_t>(g)));
            gateway->mergeRadioScanList(scanList(g, 0));
            proxy->rowCount(proxy->index(g, 0));
        }
    });

    // Each filter change is timed from the cleared state, so every pass changes visibility.
    FilterData* filter = bus->filter();
    auto timedPass = [&](const std::function<void()>& set) {
        std::vector<double> runs;
        for (int r = 0; r < repeats; ++r) {
            filter->reset();
            filter->setSearch(QString());
            bus->runFilterPass();
            set();
            runs.push_back(timeMs([&] { bus->runFilterPass(); }));
        }
        return median(runs);
    };
    f.passSearch = timedPass([&] { filter->setSearch(QStringLiteral("0012")); });
    f.passKey = timedPass([&] { filter->setKeyFilterMode(TaveloEnums::KeyFilterModeUnencrypted); });
    f.passClear = timedPass([&] {
        filter->setKeyFilterMode(TaveloEnums::KeyFilterModeUnencrypted);
        bus->runFilterPass();
        filter->reset();
    });
    std::vector<double> refilters;
    for (int r = 0; r < repeats; ++r)
        refilters.push_back(timeMs([&] { bus->proxyModel()->refilter(); }));
    f.refilterOnly = median(refilters);

    std::vector<double> firsts, remerges;
    for (int r = 0; r < repeats; ++r) {
        const int g = gateways + r;
        GuiGateway* gateway = bus->findOrCreateGateway(kGatewayBase | bcd(static_cast<uint32_t>(g)));
        proxy->rowCount(proxy->index(proxy->rowCount() - 1, 0));
        const std::list<RadioScanListEntry> first = scanList(g, 0);
        firsts.push_back(timeMs([&] { gateway->mergeRadioScanList(first); }));
        const std::list<RadioScanListEntry> again = scanList(g, r + 1);
        remerges.push_back(timeMs([&] { gateway->mergeRadioScanList(again); }));
        gateway->remove();
    }
    f.firstMerge = median(firsts);
    f.reMerge = median(remerges);
    return f;
}

}

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietHandler);
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    int small = 2, large = 20;
    if (argc > 3) {
        small = std::max(1, std::atoi(argv[2]));
        large = std::max(1, std::atoi(argv[3]));
    }
    std::vector<Figures> all;
    for (int gateways : {small, large})
        all.push_back(measureChannel(gateways, repeats));

    std::printf("%-34s %9d m %9d m %8s\n", "ms (median)", all[0].meters, all[1].meters, "ratio");
    auto row = [&](const char* name, double Figures::*field) {
        const double small = all[0].*field;
        const double large = all[1].*field;
        std::printf("%-34s %12.2f %12.2f %8.1f\n", name, small, large, small > 0 ? large / small : 0.0);
    };
    row("tree construction (all meters)", &Figures::build);
    row("filter pass: search text", &Figures::passSearch);
    row("filter pass: key mode", &Figures::passKey);
    row("filter pass: back to all", &Figures::passClear);
    row("proxy refilter alone, no change", &Figures::refilterOnly);
    row("500-entry merge: new meters", &Figures::firstMerge);
    row("500-entry merge: re-read", &Figures::reMerge);
    return 0;
}
