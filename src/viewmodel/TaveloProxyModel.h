#pragma once

#include <QSortFilterProxyModel>

// The filtered device tree handed to QML. It keeps no filter state of its own: a row is shown
// when its device's `visible` is set, which the bus's filter pass decides.
class TaveloProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit TaveloProxyModel(QObject* parent = nullptr);

    // Re-reads every row's visibility, then tells the tree to restore its expanded rows.
    void refilter();

signals:
    void invalidated();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};
