/*
 * Extends the standard role table rather than replacing it, so the built-in names stay usable
 * beside "binding".
 */
#include "viewmodel/TaveloItemModel.h"

#include "mbus/TaveloEnums.h"

TaveloItemModel::TaveloItemModel(QObject* parent)
    : QStandardItemModel(parent)
{
}

QHash<int, QByteArray> TaveloItemModel::roleNames() const
{
    QHash<int, QByteArray> names = QStandardItemModel::roleNames();
    names.insert(TaveloEnums::BindingRole, QByteArrayLiteral("binding"));
    return names;
}
