#pragma once

#include <QStringList>
#include <QStringListModel>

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

    // Collects lines that arrive within one turn of the event loop and appends them together at
    // the end of that turn. Call on the model's thread.
    void queueLine(const QString& line);

private:
    void flushQueued();

    std::mutex m_mutex;
    std::atomic<int> m_rowLimit{0};
    QStringList m_queued;
};
