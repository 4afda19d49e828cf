#pragma once

#include <QStringListModel>

#include <atomic>
#include <mutex>

// The log model: appends lines, keeping at most rowLimit + 1 of them when rowLimit is positive.
class StringListModel : public QStringListModel
{
    Q_OBJECT
public:
    explicit StringListModel(QObject* parent = nullptr);

    void setRowLimit(int limit);
    int rowLimit() const;

    Q_INVOKABLE void appendLine(const QString& line);

private:
    std::mutex m_mutex;
    std::atomic<int> m_rowLimit{0};
};
