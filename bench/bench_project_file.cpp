// Project file save and load: a setup with one project of N meters (every meter with a key, one
// device key per meter in the store) spread over 50 gateways.
//
//   bench_project_file [runs]    default 5 runs per size
//
// Prints, per size, the best and the median time of loading the file into a cleared setup and
// of saving it, and the time per meter, which stays flat when both grow linearly.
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
const int kGateways = 50;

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

    std::printf("%8s %12s %12s %12s %12s %14s %14s\n", "meters", "load best", "load median", "save best",
                "save median", "load us/meter", "save us/meter");
    for (int meters : {1000, 2000, 5000, 10000}) {
        const QString source = dir.filePath(QStringLiteral("source-%1.pro").arg(meters));
        const QJsonObject fixture = makeSetupFixture(meters, kGateways);
        if (!writeJsonFile(source, [&fixture](QJsonObject& out) { out = fixture; })) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
            return 1;
        }
        std::vector<double> loads;
        std::vector<double> saves;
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
        }
        const Figures load = summarize(loads);
        const Figures save = summarize(saves);
        std::printf("%8d %9.1f ms %9.1f ms %9.1f ms %9.1f ms %14.1f %14.1f\n", meters, load.best, load.median,
                    save.best, save.median, load.median * 1000 / meters, save.median * 1000 / meters);
        std::fflush(stdout);
    }
    return 0;
}
