// The device tree with a large channel: 20 gateways with 300 meters each (6,000 meter rows),
// shown by the real main window and the real view-models. Prints, each as the median of
// several runs, the time until the window has drawn the result of:
//   - a filter change (search text), less the 300 ms the filter waits for more typing;
//   - expanding one gateway (300 new rows);
//   - selecting a meter (the details pane is rebuilt);
//   - scrolling one screen down the expanded tree.
//
//   bench_tree [gateways] [meters]    default 20 300
//
// Without a display the window uses the offscreen platform with the software renderer.
#include "UiTestSupport.h"

#include "app/BackendService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Runs `action` and waits until the window has drawn a frame after it; milliseconds.
double untilDrawn(QQuickWindow* window, const std::function<void()>& action)
{
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    QElapsedTimer clock;
    clock.start();
    action();
    window->update();
    while (swapped.isEmpty() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return clock.nsecsElapsed() / 1e6;
}

QString meterAddress(int gateway, int meter)
{
    // Water meters (medium 07), version 1, manufacturer ABC (0x0443), then the id; medium first.
    const QString id = QStringLiteral("%1%2").arg(60 + gateway, 2, 10, QLatin1Char('0')).arg(meter, 6, 10, QLatin1Char('0'));
    return QStringLiteral("07010443") + id;
}

}

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int gateways = argc > 1 ? std::atoi(argv[1]) : 20;
    const int metersPerGateway = argc > 2 ? std::atoi(argv[2]) : 300;
    UiSession::initProcess();

    UiSession ui;
    QQuickWindow* window = ui.window();
    if (!window) {
        std::fprintf(stderr, "main window did not load\n");
        return 1;
    }

    QElapsedTimer fill;
    fill.start();
    ui.evaluate(QStringLiteral("setup.createProject('Bench', '')"));
    ui.evaluate(QStringLiteral("(function() { var m = setup.getProjectsModel(); window.openChannel(Tools.getBindingData(m, m.index(0, 0))) })()"));
    ui.settle(500);
    ui.evaluate(QStringLiteral("pages.push(configurationPage, { mbus: window.mbus })"));
    ui.settle(600);
    for (int g = 0; g < gateways; ++g) {
        // Medium 36, version 1, manufacturer QJX (0x4558), id.
        const QString gatewayAddress = QStringLiteral("36014558%1").arg(31400000 + g + 1);
        ui.evaluate(QStringLiteral("mbus.addGateway('%1')").arg(gatewayAddress));
        QStringList calls;
        for (int m = 0; m < metersPerGateway; ++m)
            calls << QStringLiteral("'%1'").arg(meterAddress(g, m));
        ui.evaluate(QStringLiteral("(function() { var gw = mbus.getGuiModel().data(mbus.getGuiModel().index(%1, 0), 257);"
                                   " [%2].forEach(function(a) { gw.addMeter(a) }) })()")
                        .arg(g)
                        .arg(calls.join(',')));
    }
    ui.settle(500);
    const int meters = ui.evaluate(QStringLiteral("(function() { var n = 0; for (var g = 0; g < mbus.gatewaysCount(); ++g)"
                                                  " n += mbus.getGuiModel().rowCount(mbus.getGuiModel().index(g, 0)); return n })()"))
                           .toInt();
    std::printf("channel: %d gateways, %d meters (filled in %.0f ms)\n",
                ui.evaluate(QStringLiteral("mbus.gatewaysCount()")).toInt(), meters, fill.elapsed() / 1.0);
    if (meters != gateways * metersPerGateway) {
        std::fprintf(stderr, "the channel was not filled\n");
        return 1;
    }

    QQuickItem* tree = ui.item(QStringLiteral("deviceTree"));
    QObject* proxy = ui.evaluate(QStringLiteral("mbus.getGuiModel()")).value<QObject*>();
    const auto onTree = [tree](const QString& expression) { return UiSession::evaluateOn(tree, expression); };
    const int runs = 7;

    // Filter: from the change of the search text to the drawn result, less the debounce.
    std::vector<double> filter;
    const QStringList searches = {QStringLiteral("600001"), QString(), QStringLiteral("ABC"), QString(),
                                  QStringLiteral("6100"), QString(), QStringLiteral("no such meter"), QString()};
    for (int run = 0; run < runs; ++run) {
        for (const QString& search : searches) {
            QSignalSpy invalidated(proxy, SIGNAL(invalidated()));
            QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
            QElapsedTimer clock;
            clock.start();
            ui.evaluate(QStringLiteral("mbus.filter.search = '%1'").arg(search));
            while (invalidated.isEmpty() && clock.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            swapped.clear();
            window->update();
            while (swapped.isEmpty() && clock.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            filter.push_back(clock.nsecsElapsed() / 1e6 - 300.0);
        }
    }

    // Expanding: every gateway collapsed, then one opened.
    std::vector<double> expand;
    for (int run = 0; run < runs; ++run) {
        onTree(QStringLiteral("tree.setAllExpanded(false)"));
        ui.settle(100);
        const int gateway = run % gateways;
        expand.push_back(untilDrawn(window, [&] { onTree(QStringLiteral("tree.expand(tree.model.index(%1, 0))").arg(gateway)); }));
    }

    // Selecting meters of the opened gateway, one after the other.
    std::vector<double> select;
    for (int run = 0; run < runs; ++run) {
        const int gateway = (runs - 1) % gateways;
        select.push_back(untilDrawn(window, [&] {
            onTree(QStringLiteral("tree.selection.setCurrentIndex(tree.model.index(%1, 0, tree.model.index(%2, 0)), 3)")
                       .arg(run * 7)
                       .arg(gateway));
        }));
    }
    const bool detailsShown = ui.evaluate(QStringLiteral("pages.currentItem.shownDevice !== null")).toBool();

    // Scrolling through the whole expanded tree one screen at a time.
    onTree(QStringLiteral("tree.setAllExpanded(true)"));
    ui.settle(300);
    std::vector<double> scroll;
    const qreal page = onTree(QStringLiteral("tree.__listView.height")).toReal();
    const qreal end = onTree(QStringLiteral("tree.__listView.contentHeight")).toReal();
    for (qreal y = 0; y + page < end && scroll.size() < 200; y += page)
        scroll.push_back(untilDrawn(window, [&] { onTree(QStringLiteral("tree.__listView.contentY = %1").arg(y + page)); }));

    std::printf("filter change to drawn view (less 300 ms debounce): median %.1f ms, worst %.1f ms\n", median(filter),
                *std::max_element(filter.begin(), filter.end()));
    std::printf("expand one gateway (%d rows) to drawn view: median %.1f ms, worst %.1f ms\n", metersPerGateway,
                median(expand), *std::max_element(expand.begin(), expand.end()));
    std::printf("select a meter to drawn details: median %.1f ms, worst %.1f ms%s\n", median(select),
                *std::max_element(select.begin(), select.end()), detailsShown ? "" : " (details NOT shown)");
    if (!scroll.empty())
        std::printf("scroll one screen (%zu screens): median %.1f ms, worst %.1f ms\n", scroll.size(), median(scroll),
                    *std::max_element(scroll.begin(), scroll.end()));
    const QStringList warnings = UiSession::takeWarnings();
    for (const QString& warning : warnings)
        std::fprintf(stderr, "warning: %s\n", qPrintable(warning));
    ui.evaluate(QStringLiteral("reset()"));
    ui.settle(200);
    return warnings.isEmpty() ? 0 : 1;
}
