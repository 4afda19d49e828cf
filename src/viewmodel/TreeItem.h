#pragma once

#include <QList>

class QObject;
class QStandardItem;

// A tree or list item that carries `object` under BindingRole and nothing else. The object is
// marked as owned by the program first, so QML never deletes it when a delegate lets go.
QStandardItem* createBindingItem(QObject* object);

// The object an item carries under BindingRole, or nullptr.
QObject* bindingObject(const QStandardItem* item);

// Rows added below one parent item. While a batch is open they are held and reach the model in
// one insertion when it closes, so that views hear of a whole list once instead of row by row.
class PendingRows
{
public:
    // Appends `row` to `parent` now, or when the open batch closes. No parent: not in a tree.
    void append(QStandardItem* parent, QStandardItem* row);

    // Holds the rows appended until it goes out of scope, then appends them to `parent`.
    class Batch
    {
    public:
        Batch(PendingRows& rows, QStandardItem* parent);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        PendingRows& m_rows;
        QStandardItem* m_parent;
        bool m_outer;
    };

private:
    bool m_held = false;
    QList<QStandardItem*> m_rows;
};
