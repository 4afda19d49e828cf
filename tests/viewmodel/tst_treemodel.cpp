/*
 * Checks the tree's building blocks without a bus: the extra role of the item model, the items
 * that carry an object under that role, and the proxy that hides rows by their object's visible
 * state. The last test puts them together, nesting device items under a gateway item in a source
 * model and reading the result through the proxy.
 */
#include "viewmodel/GuiDevice.h"
#include "viewmodel/TaveloItemModel.h"
#include "viewmodel/TaveloProxyModel.h"
#include "viewmodel/TreeItem.h"

#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// The smallest concrete device: the proxy only looks at `visible`.
class Device : public GuiDevice
{
public:
    explicit Device(MbusSecondaryAddress address) : GuiDevice(address, nullptr) {}
    bool matchesFilter(FilterData*) override { return true; }
};
}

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
        // Exactly one role is added and none of the base model's is lost or overwritten.
        QCOMPARE(names.size(), QStandardItemModel().roleNames().size() + 1);
    }

    void bindingItemCarriesOnlyItsObject()
    {
        QObject device;
        // The item is never put in a model, which would own it, so the test must delete it.
        std::unique_ptr<QStandardItem> item(createBindingItem(&device));
        // With C++ ownership the QML engine will not garbage-collect the object, which here lives
        // on the stack.
        QCOMPARE(QQmlEngine::objectOwnership(&device), QQmlEngine::CppOwnership);
        QCOMPARE(bindingObject(item.get()), &device);
        QCOMPARE(item->data(257).value<QObject*>(), &device);
        QVERIFY(!item->data(Qt::DisplayRole).isValid());
        QCOMPARE(bindingObject(nullptr), nullptr);
    }

    void proxyShowsRowsByVisibility()
    {
        TaveloItemModel model;
        Device gateway(0x3601784512345678), shown(0x0701242400000001), hidden(0x0701242400000002);
        // A plain QObject with a visible property is no device: the base class decides.
        QObject stranger;
        stranger.setProperty("visible", false);
        hidden.setVisible(false);
        model.appendRow(gateway.treeItem());
        gateway.treeItem()->appendRow(shown.treeItem());
        gateway.treeItem()->appendRow(hidden.treeItem());
        gateway.treeItem()->appendRow(createBindingItem(&stranger));
        model.appendRow(new QStandardItem("plain row"));

        TaveloProxyModel proxy;
        proxy.setSourceModel(&model);
        QCOMPARE(proxy.rowCount(), 2);
        const QModelIndex gatewayIndex = proxy.index(0, 0);
        // Of the three children only the hidden device drops out, so the plain QObject moves up
        // from source row 2 to proxy row 1.
        QCOMPARE(proxy.rowCount(gatewayIndex), 2);
        QCOMPARE(proxy.index(0, 0, gatewayIndex).data(257).value<QObject*>(), &shown);
        QCOMPARE(proxy.index(1, 0, gatewayIndex).data(257).value<QObject*>(), &stranger);

        QSignalSpy invalidated(&proxy, &TaveloProxyModel::invalidated);
        gateway.setVisible(false);
        proxy.refilter();
        // Compared without waiting, so refilter must emit the signal before it returns.
        QCOMPARE(invalidated.count(), 1);
        // The hidden gateway takes its whole subtree with it, leaving the plain row to move from 1
        // to 0.
        QCOMPARE(proxy.rowCount(), 1);
        QCOMPARE(proxy.index(0, 0).data().toString(), QString("plain row"));
    }
};

QTEST_GUILESS_MAIN(TestTreeModel)
#include "tst_treemodel.moc"
