// Project file save and load: a setup with one project of N meters (every meter with a key, one
// device key per meter in the store) spread over G gateways (50, and the shapes of a large
// site: 20 gateways with 300 meters each, 2000 gateways).
//
//   bench_project_file [runs]    default 5 runs per size
//
// Prints, per size, the best and the median time of loading the file into a cleared setup and
// of saving it, and the time per meter, which stays flat when both grow linearly; and the
// median time of one look for unsaved changes (a comparison with the state saved), which the
// window makes after the user or the bus has changed something.
#include "ProjectFixture.h"

#include "app/JsonFile.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
struct Shape
{
    int meters;
    int gateways;
};
const Shape kShapes[] = {{1000, 50}, {2000, 50}, {5000, 50}, {10000, 50}, {6000, 20}, {0, 2000}};

struct Figures
{
    double best = 0;
    double median = 0;
};

Figures summarize(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;

    std::printf("%8s %8s %12s %12s %12s %12s %14s %14s %12s\n", "meters", "gateways", "load best", "load median",
                "save best", "save median", "load us/meter", "save us/meter", "compare");
    for (const Shape& shape : kShapes) {
        const int meters = shape.meters;
        const QString source = dir.filePath(QStringLiteral("source-%1-%2.pro").arg(meters).arg(shape.gateways));
        const QJsonObject fixture = makeSetupFixture(meters, shape.gateways);
        if (!writeJsonFile(source, [&fixture](QJsonObject& out) { out = fixture; })) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
            return 1;
        }
        std::vector<double> loads;
        std::vector<double> saves;
        std::vector<double> compares;
        for (int run = 0; run < runs; ++run) {
            SetupData setup;
            QElapsedTimer timer;
            timer.start();
            setup.load(source);
            loads.push_back(timer.nsecsElapsed() / 1e6);
            if (setup.projectsCount() != 1 || setup.projects().at(0)->countMeters() != meters) {
                std::fprintf(stderr, "fixture of %d meters did not load\n", meters);
                return 1;
            }
            const QString target = dir.filePath(QStringLiteral("saved-%1.pro").arg(meters));
            timer.restart();
            const bool saved = setup.save(target);
            saves.push_back(timer.nsecsElapsed() / 1e6);
            if (!saved) {
                std::fprintf(stderr, "saving %d meters failed\n", meters);
                return 1;
            }
            timer.restart();
            const bool modified = setup.checkModified();
            compares.push_back(timer.nsecsElapsed() / 1e6);
            if (modified) {
                std::fprintf(stderr, "a setup of %d meters reads as changed right after its save\n", meters);
                return 1;
            }
        }
        const Figures load = summarize(loads);
        const Figures save = summarize(saves);
        // Time per meter: flat when load and save grow linearly (none for a site without meters).
        const double perMeter = meters > 0 ? meters / 1000.0 : qInf();
        std::printf("%8d %8d %9.1f ms %9.1f ms %9.1f ms %9.1f ms %14.1f %14.1f %9.1f ms\n", meters, shape.gateways,
                    load.best, load.median, save.best, save.median, load.median / perMeter, save.median / perMeter,
                    summarize(compares).median);
        std::fflush(stdout);
    }
    return 0;
}
