#include "viewmodel/TaveloProxyModel.h"

#include "mbus/TaveloEnums.h"

TaveloProxyModel::TaveloProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{
}

void TaveloProxyModel::refilter()
{
    invalidateFilter();
    emit invalidated();
}

bool TaveloProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, filterKeyColumn(), sourceParent);
    QObject* object = index.data(TaveloEnums::BindingRole).value<QObject*>();
    const QVariant visible = object ? object->property("visible") : QVariant();
    if (visible.isValid())
        return visible.toBool();
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}
