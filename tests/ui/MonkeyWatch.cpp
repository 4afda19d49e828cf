/*
 * Catches crashes, unwanted Qt messages and a GUI thread that stops answering. The replay report
 * is kept ready in static memory, and the crash handlers and the watchdog thread both write the
 * current one straight to standard error. Findings among the messages wait in a mutex-guarded list
 * until they are taken. installCrashReport must run on the GUI thread before a watchdog is armed,
 * since it records the thread whose stack is asked for.
 */
#include "MonkeyWatch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QMutex>

#include <chrono>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define MONKEY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MONKEY_ASAN 1
#endif
#endif
#ifdef MONKEY_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace monkeywatch {
namespace {
// Two buffers: the one not being written is always whole for a signal handler.
constexpr std::size_t kReportSize = 64 * 1024;
char g_reports[2][kReportSize];
std::atomic<int> g_currentReport{-1};
pthread_t g_guiThread;

// Uses write because it also runs in signal handlers, where stdio's locks may be held. A call may
// take only part of the text, so the loop continues from there; 0 or an error ends it.
void writeAll(const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= std::size_t(written);
    }
}

void writeReport()
{
    const int current = g_currentReport.load();
    if (current >= 0)
        writeAll(g_reports[current]);
}

void onCrash(int signal)
{
    writeAll("\nmonkey: FINDING: the process crashed (signal ");
    char number[8];
    std::snprintf(number, sizeof number, "%d", signal);
    writeAll(number);
    writeAll(")\n");
    writeReport();
    // With the default action restored, the raised signal ends the process instead of entering
    // this handler again.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Runs on the GUI thread when the watchdog finds it stuck: where it is stuck.
void onStackRequest(int)
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    writeAll("monkey: the GUI thread is here:\n");
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

QMutex g_findingsMutex;
QStringList g_findings;
QtMessageHandler g_previous = nullptr;

// The order decides: criticals, and warnings from qml or js, count before the two exemptions are
// tried. A default-category warning "cannot read x" is no finding, while "main: QTimer ..." is one
// through the ": " form.
bool isFinding(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return false;
    if (type == QtCriticalMsg || type == QtFatalMsg)
        return true;
    const QLatin1String category(context.category ? context.category : "");
    if (category == QLatin1String("qml") || category == QLatin1String("js"))
        return true;
    // The offscreen platform cannot size native dialogs; no fault of ours.
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return false;
    // Qt's list view gives up a row's delegate still being made when its rows went.
    if (message.startsWith(QLatin1String("DelegateModel::cancel: index out range")))
        return false;
    for (const char* qtSays : {"qrc:", "file:", "<Unknown File>", "QObject:", "QQml", "QQuick", "QMetaObject",
                               "QMetaProperty", "QSGT", "Binding loop", "TypeError", "ReferenceError",
                               "QThread", "QSocketNotifier", "QTimer", "QBasicTimer", "QPainter"}) {
        if (message.startsWith(QLatin1String(qtSays)) || message.contains(QLatin1String(": ") + QLatin1String(qtSays)))
            return true;
    }
    return category.startsWith(QLatin1String("qt."));
}

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (isFinding(type, context, message)) {
        QMutexLocker lock(&g_findingsMutex);
        g_findings.append(message);
    }
    if (g_previous)
        g_previous(type, context, message);
}
}

int guiAnswerLimitMs()
{
#ifdef MONKEY_ASAN
    return 3 * 2000;
#else
    return 2000;
#endif
}

void setReplayReport(const QByteArray& report)
{
    // Fills the buffer not in use and switches the index last, so a handler breaking in during the
    // copy still reads the old text. From -1 (no report yet) or 1 the next is 0, from 0 it is 1.
    // At most 65535 bytes are kept, leaving room for the terminator.
    const int next = g_currentReport.load() == 0 ? 1 : 0;
    const std::size_t size = std::min<std::size_t>(std::size_t(report.size()), kReportSize - 1);
    std::memcpy(g_reports[next], report.constData(), size);
    g_reports[next][size] = '\0';
    g_currentReport.store(next);
}

void installCrashReport()
{
    g_guiThread = pthread_self();
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(signal, onCrash);
    std::signal(SIGUSR2, onStackRequest);
#ifdef MONKEY_ASAN
    // The sanitizer's own report ends the process without running the handlers above.
    __sanitizer_set_death_callback([]() {
        writeAll("\nmonkey: FINDING: the sanitizer stopped the process\n");
        writeReport();
    });
#endif
}

void installMessageWatch()
{
    // Call this once: a second call would make watchMessages its own predecessor, calling itself
    // without end.
    g_previous = qInstallMessageHandler(watchMessages);
}

QStringList takeFindings()
{
    QMutexLocker lock(&g_findingsMutex);
    QStringList taken;
    taken.swap(g_findings);
    return taken;
}

namespace {
qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}

GuiWatchdog::GuiWatchdog(int limitMs)
    : m_limitMs(limitMs)
{
    m_answeredAt = nowMs();
    m_thread = std::thread([this]() { run(); });
}

GuiWatchdog::~GuiWatchdog()
{
    m_stop = true;
    m_thread.join();
}

void GuiWatchdog::run()
{
    qint64 sentAt = -1;
    while (!m_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const qint64 now = nowMs();
        // Disarming drops the open ping as well as an answer does, so time spent disarmed is not
        // counted.
        if ((sentAt >= 0 && m_answeredAt.load() >= sentAt) || !m_armed)
            sentAt = -1;
        if (!m_armed)
            continue;
        if (sentAt < 0) {
            sentAt = now;
            // Runs only when the GUI thread's event loop reaches it, and no second ping is sent
            // while one is open. With a limit of 2000, a ping sent at 1000 is still in time at
            // 3000 and reported at the next tick.
            QMetaObject::invokeMethod(qApp, [this]() { m_answeredAt = nowMs(); }, Qt::QueuedConnection);
        } else if (now - sentAt > m_limitMs) {
            char text[128];
            std::snprintf(text, sizeof text, "\nmonkey: FINDING: the GUI thread did not answer for %lld ms\n",
                          static_cast<long long>(now - sentAt));
            writeAll(text);
            pthread_kill(g_guiThread, SIGUSR2);
            // Lets the GUI thread write its stack before the report follows; _exit then skips exit
            // handlers, which might wait for the stuck thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            writeReport();
            _exit(70);
        }
    }
}

}
