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
