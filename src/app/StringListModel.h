#pragma once

#include <QStringList>
#include <QStringListModel>
#include <QTimer>

#include <atomic>
#include <mutex>

// The log model: appends lines, keeping at most rowLimit + 1 of them when rowLimit is positive.
// Lines go in as row insertions and leave as row removals, never as a reset, so a view keeps its
// delegates and its scroll position however many lines arrive.
class StringListModel : public QStringListModel
{
    Q_OBJECT
public:
    explicit StringListModel(QObject* parent = nullptr);

    void setRowLimit(int limit);
    int rowLimit() const;

    Q_INVOKABLE void appendLine(const QString& line);
    // Appends several lines with one removal and one insertion.
    void appendLines(QStringList lines);

    // Collects lines and appends them together at most every kQueueIntervalMs: a view then
    // builds the rows of a burst once instead of one line at a time, whatever the burst's size.
    // A line that arrives after a quiet moment is shown at the end of its event-loop turn. Any
    // thread.
    void queueLine(const QString& line);

    static constexpr int kQueueIntervalMs = 50;
    // Another pause than kQueueIntervalMs; one running restarts with it.
    void setQueueInterval(int ms);

private:
    void flushUnlessPaused();
    void flushQueued();

    std::mutex m_mutex;
    std::atomic<int> m_rowLimit{0};
    std::mutex m_queueMutex; // guards the two below
    QStringList m_queued;
    // A flush is posted, or the running pause will take the queued lines.
    bool m_flushScheduled = false;
    // Runs while lines were appended less than kQueueIntervalMs ago.
    QTimer m_pause;
};
