#pragma once

class QObject;
class QStandardItem;

// A tree or list item that carries `object` under BindingRole and nothing else. The object is
// marked as owned by the program first, so QML never deletes it when a delegate lets go.
QStandardItem* createBindingItem(QObject* object);

// The object an item carries under BindingRole, or nullptr.
QObject* bindingObject(const QStandardItem* item);
