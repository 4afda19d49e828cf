/*
 * Wraps objects in model items, reads them back, and gathers rows so that a batch inserts them
 * together.
 */
#include "viewmodel/TreeItem.h"

#include "mbus/TaveloEnums.h"

#include <QQmlEngine>
#include <QStandardItem>

QStandardItem* createBindingItem(QObject* object)
{
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    auto* item = new QStandardItem();
    item->setData(QVariant::fromValue(object), TaveloEnums::BindingRole);
    return item;
}

QObject* bindingObject(const QStandardItem* item)
{
    if (!item)
        return nullptr;
    return item->data(TaveloEnums::BindingRole).value<QObject*>();
}

void PendingRows::append(QStandardItem* parent, QStandardItem* row)
{
    if (!parent)
        return;
    if (m_held)
        m_rows.append(row);
    else
        parent->appendRow(row);
}

PendingRows::Batch::Batch(PendingRows& rows, QStandardItem* parent)
    : m_rows(rows)
    , m_parent(parent)
    , m_outer(!rows.m_held)
{
    m_rows.m_held = true;
}

PendingRows::Batch::~Batch()
{
    // A nested batch found m_held already set; it leaves the rows to the outermost one.
    if (!m_outer)
        return;
    // Released and emptied before the insertion, so a row appended in reaction to it goes straight
    // to its parent.
    m_rows.m_held = false;
    QList<QStandardItem*> rows;
    rows.swap(m_rows.m_rows);
    if (m_parent && !rows.isEmpty())
        m_parent->appendRows(rows);
}
