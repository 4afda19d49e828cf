#include "app/StringListModel.h"

StringListModel::StringListModel(QObject* parent)
    : QStringListModel(parent)
{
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
    std::lock_guard<std::mutex> lock(m_mutex);
    QStringList lines = stringList();
    const int limit = m_rowLimit.load();
    // The oldest line goes only once more than `limit` are held: up to limit + 1 lines stay.
    if (limit > 0 && lines.size() > limit)
        lines.removeFirst();
    lines.append(line);
    setStringList(lines); // one model reset per line
}
