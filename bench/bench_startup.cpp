// Start-up time: from starting the program to its first window on screen (first frame drawn).
//
// The benchmark starts itself several times as a child that runs the real entry point with the
// real ":/main.qml" against an empty home folder. The child notes the moment its window shows
// its first frame and ends its event loop right there (the normal exit path still runs). The
// parent prints, per run, the time from starting the child process to that frame (what a user
// waits for, including loading the libraries) and the child's own time from entering main.
//
//   bench_startup [runs]    default 7 runs
//
// Without a display the children use the offscreen platform with the software renderer.
#include "app/EntryPoint.h"
#include "main/QmlRegistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_mainEntered;
bool g_child = false;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits for the first window to draw its first frame, then reports and quits.
class FirstFrameWatcher : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && !m_hooked) {
            if (auto* window = qobject_cast<QQuickWindow*>(watched)) {
                m_hooked = true;
                std::printf("exposed %.1f\n", msSince(g_mainEntered));
                connect(window, &QQuickWindow::frameSwapped, this, [this] {
                    if (m_done)
                        return;
                    m_done = true;
                    std::printf("first-frame %.1f\n", msSince(g_mainEntered));
                    std::fflush(stdout);
                    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                });
            }
        }
        return false;
    }

private:
    bool m_hooked = false;
    bool m_done = false;
};

void installWatcher()
{
    if (g_child)
        qApp->installEventFilter(new FirstFrameWatcher(qApp));
}
Q_COREAPP_STARTUP_FUNCTION(installWatcher)

int runChild(int argc, char* argv[])
{
    // Only the benchmark's own lines on standard output; the log goes to its file.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return EntryPoint::run(argc, argv, registerQmlTypes);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

int runParent(int runs, const char* self)
{
    QTemporaryDir home;
    QDir().mkpath(home.filePath(QStringLiteral("Documents")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    if (!environment.contains(QStringLiteral("DISPLAY")) && !environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (environment.value(QStringLiteral("QT_QPA_PLATFORM")) == QLatin1String("offscreen"))
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    const QString platform = environment.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    std::printf("start-up to the first frame of the main window (%s platform), %d runs\n", qPrintable(platform), runs);
    std::printf("run   process start to frame   main() to frame\n");
    std::vector<double> total;
    std::vector<double> inside;
    for (int run = 1; run <= runs; ++run) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        child.start(QString::fromLocal8Bit(self), {QStringLiteral("--child")});
        double frameSeen = -1;
        double mainToFrame = -1;
        QByteArray output;
        while (child.state() != QProcess::NotRunning || child.bytesAvailable() > 0) {
            child.waitForReadyRead(50);
            output += child.readAll();
            const int at = output.indexOf("first-frame ");
            if (frameSeen < 0 && at >= 0 && output.indexOf('\n', at) > at) {
                frameSeen = clock.nsecsElapsed() / 1e6;
                mainToFrame = output.mid(at + 12, output.indexOf('\n', at) - at - 12).toDouble();
            }
            if (clock.elapsed() > 30000) {
                child.kill();
                break;
            }
            if (child.state() == QProcess::NotRunning)
                output += child.readAll();
        }
        child.waitForFinished(5000);
        if (frameSeen < 0) {
            std::printf("%3d   no window within 30 s (exit code %d)\n", run, child.exitCode());
            return 1;
        }
        std::printf("%3d   %20.1f ms   %12.1f ms\n", run, frameSeen, mainToFrame);
        // The first run fills the file caches; it is shown but not counted.
        if (run > 1 || runs == 1) {
            total.push_back(frameSeen);
            inside.push_back(mainToFrame);
        }
    }
    std::printf("median (warm runs): %.1f ms from process start, %.1f ms from main(); target < 1000 ms\n",
                median(total), median(inside));
    return 0;
}

}

int main(int argc, char* argv[])
{
    g_mainEntered = Clock::now();
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
        g_child = true;
        return runChild(argc, argv);
    }
    int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    if (runs < 1)
        runs = 7;
    QCoreApplication app(argc, argv);
    return runParent(runs, argv[0]);
}
