/*
 * Decides each row by the device bound to it; rows without one go to the base class's filter.
 */
#include "viewmodel/TaveloProxyModel.h"

#include "mbus/TaveloEnums.h"
#include "viewmodel/GuiDevice.h"

TaveloProxyModel::TaveloProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{
}

void TaveloProxyModel::refilter()
{
    // Re-evaluated first, so that handlers of invalidated() already see the new set of rows.
    invalidateFilter();
    emit invalidated();
}

bool TaveloProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, filterKeyColumn(), sourceParent);
    if (auto* device = qobject_cast<GuiDevice*>(index.data(TaveloEnums::BindingRole).value<QObject*>()))
        return device->visible();
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}
