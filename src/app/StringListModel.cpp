#include "app/StringListModel.h"

#include <QMetaObject>
#include <QSignalBlocker>

#include <algorithm>

StringListModel::StringListModel(QObject* parent)
    : QStringListModel(parent)
{
    m_pause.setSingleShot(true);
    m_pause.setInterval(kQueueIntervalMs);
    connect(&m_pause, &QTimer::timeout, this, &StringListModel::flushQueued);
}

void StringListModel::setRowLimit(int limit)
{
    m_rowLimit.store(limit);
}

int StringListModel::rowLimit() const
{
    return m_rowLimit.load();
}

void StringListModel::appendLine(const QString& line)
{
    appendLines(QStringList{line});
}

void StringListModel::appendLines(QStringList lines)
{
    if (lines.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const int limit = m_rowLimit.load();
    // The oldest line goes only once more than `limit` are held: up to limit + 1 lines stay.
    if (limit > 0) {
        const int keep = limit + 1;
        if (lines.size() > keep)
            lines = lines.mid(lines.size() - keep);
        const int drop = std::min(rowCount(), rowCount() + int(lines.size()) - keep);
        if (drop > 0)
            removeRows(0, drop);
    }
    const int first = rowCount();
    insertRows(first, lines.size());
    // The rows were announced empty; their texts follow as one change instead of one per row.
    {
        const QSignalBlocker quiet(this);
        for (int i = 0; i < lines.size(); ++i)
            setData(index(first + i), lines.at(i));
    }
    emit dataChanged(index(first), index(first + lines.size() - 1), {Qt::DisplayRole, Qt::EditRole});
}

void StringListModel::setQueueInterval(int ms)
{
    m_pause.setInterval(ms);
}

void StringListModel::queueLine(const QString& line)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queued.append(line);
        if (m_flushScheduled)
            return;
        m_flushScheduled = true;
    }
    // One posted call per burst, not one per line.
    QMetaObject::invokeMethod(this, &StringListModel::flushUnlessPaused, Qt::QueuedConnection);
}

void StringListModel::flushUnlessPaused()
{
    // Within the pause after a flush, the pause's end takes the lines.
    if (!m_pause.isActive())
        flushQueued();
}

void StringListModel::flushQueued()
{
    QStringList lines;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        lines.swap(m_queued);
        m_flushScheduled = false;
    }
    if (lines.isEmpty())
        return;
    appendLines(std::move(lines));
    m_pause.start();
}
