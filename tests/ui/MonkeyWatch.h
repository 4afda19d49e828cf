#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

// What watches the monkey's run from outside its actions: the GUI thread must answer within a
// time limit, a crash must still say how to replay it, and QML's own complaints are told apart
// from the application's log lines.
namespace monkeywatch {

// The block printed when the process dies or hangs: seed, replay command and the last actions.
// Rendered ahead of time, so a signal handler can write it without allocating.
void setReplayReport(const QByteArray& report);
// Crash signals (and a sanitizer's death) print the report before the process goes.
void installCrashReport();

// Messages a run must never produce: QML and JavaScript warnings and errors, Qt's own
// complaints, criticals. The application's log lines (bus failures, files that could not be
// read) are the outcome of what the monkey did, not findings. Installed over the handler
// before it, which still sees every message.
void installMessageWatch();
QStringList takeFindings();

// How long the GUI thread may take to answer: 2 s, and three times that under AddressSanitizer,
// which slows every program down that much (the suites' time limits grow alike); its garbage
// collection of the QML engine alone can take longer than 2 s.
int guiAnswerLimitMs();

// A thread that posts a ping to the GUI thread every quarter second. When one stays
// unanswered for longer than the limit, the GUI thread's stack and the report are printed and
// the process ends with exit code 70.
class GuiWatchdog
{
public:
    explicit GuiWatchdog(int limitMs);
    ~GuiWatchdog();

    // Off while the window is loaded: starting the program is not an action answered late.
    void setArmed(bool armed) { m_armed = armed; }

private:
    void run();

    const int m_limitMs;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_armed{false};
    std::atomic<qint64> m_answeredAt{0};
    std::thread m_thread;
};

}
