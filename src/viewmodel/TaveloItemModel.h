#pragma once

#include <QStandardItemModel>

// The device tree and the project list: items carry only their object under BindingRole,
// which QML reads by the role name "binding".
class TaveloItemModel : public QStandardItemModel
{
    Q_OBJECT

public:
    explicit TaveloItemModel(QObject* parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;
};
