#include "viewmodel/TaveloItemModel.h"
#include "viewmodel/TaveloProxyModel.h"
#include "viewmodel/TreeItem.h"

#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TestTreeModel : public QObject
{
    Q_OBJECT

private slots:
    void roleNamesAddBinding()
    {
        TaveloItemModel model;
        const QHash<int, QByteArray> names = model.roleNames();
        QCOMPARE(names.value(257), QByteArray("binding"));
        QCOMPARE(names.value(Qt::DisplayRole), QByteArray("display"));
        QCOMPARE(names.size(), QStandardItemModel().roleNames().size() + 1);
    }

    void bindingItemCarriesOnlyItsObject()
    {
        QObject device;
        std::unique_ptr<QStandardItem> item(createBindingItem(&device));
        QCOMPARE(QQmlEngine::objectOwnership(&device), QQmlEngine::CppOwnership);
        QCOMPARE(bindingObject(item.get()), &device);
        QCOMPARE(item->data(257).value<QObject*>(), &device);
        QVERIFY(!item->data(Qt::DisplayRole).isValid());
        QCOMPARE(bindingObject(nullptr), nullptr);
    }

    void proxyShowsRowsByVisibility()
    {
        TaveloItemModel model;
        QObject gateway, shown, hidden;
        gateway.setProperty("visible", true);
        shown.setProperty("visible", true);
        hidden.setProperty("visible", false);
        QStandardItem* gatewayItem = createBindingItem(&gateway);
        model.appendRow(gatewayItem);
        gatewayItem->appendRow(createBindingItem(&shown));
        gatewayItem->appendRow(createBindingItem(&hidden));
        model.appendRow(new QStandardItem("plain row"));

        TaveloProxyModel proxy;
        proxy.setSourceModel(&model);
        QCOMPARE(proxy.rowCount(), 2);
        const QModelIndex gatewayIndex = proxy.index(0, 0);
        QCOMPARE(proxy.rowCount(gatewayIndex), 1);
        QCOMPARE(proxy.index(0, 0, gatewayIndex).data(257).value<QObject*>(), &shown);

        QSignalSpy invalidated(&proxy, &TaveloProxyModel::invalidated);
        gateway.setProperty("visible", false);
        proxy.refilter();
        QCOMPARE(invalidated.count(), 1);
        QCOMPARE(proxy.rowCount(), 1);
        QCOMPARE(proxy.index(0, 0).data().toString(), QString("plain row"));
    }
};

QTEST_GUILESS_MAIN(TestTreeModel)
#include "tst_treemodel.moc"
