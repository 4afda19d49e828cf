/*
 * Checks that a single call to registerQmlTypes() makes the backend's C++ types usable by name,
 * both in Qt's meta-type system and in QML. One data-driven test looks names up directly; the
 * others compile a small inline QML document, instantiate it and read the results back as
 * properties of its root object. Bindings run during creation, so a value travels from C++ through
 * a QML binding and back to a C++ comparison. Each of those tests builds its own engine, because
 * the registrations belong to the process and not to an engine.
 */
#include "main/QmlRegistration.h"

#include <QGuiApplication>
#include <QMetaType>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScopedPointer>
#include <QtTest>

// What the user interface relies on from the one registration place.
class TestQmlRegistration : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this once before the first test function. It has to come first, since the import
    // of Tavelo.Backend is resolved when a component compiles its source.
    void initTestCase() { registerQmlTypes(); }

    void valueTypesAreKnownByName_data()
    {
        // The column name and type must match the QFETCH in the test function, which runs once per
        // row.
        QTest::addColumn<QByteArray>("name");
        // Lookup goes by name, so an alias needs its own registration: Qt knowing quint64 does not
        // make "uint64_t" known. Each name also labels its row, which shows which type failed.
        for (const char* name : {"uint64_t", "int8_t", "uint16_t", "MbusList<RadioScanListEntry>",
                                 "MbusList<WhitelistEntry>", "std::map<MbusSecondaryAddress, uint16_t>",
                                 "TaveloEnums::TransmissionMode", "MbusPrimaryAddress",
                                 "MbusSecondaryAddress", "MbusSlot", "SimpleCallback", "MbusStatus",
                                 "QQmlListProperty<GuiMbus>", "QQmlListProperty<GuiGateway>",
                                 "QQmlListProperty<GuiMeter>", "QQmlListProperty<ProjectData>"})
            QTest::newRow(name) << QByteArray(name);
    }
    void valueTypesAreKnownByName()
    {
        QFETCH(QByteArray, name);
        QVERIFY2(QMetaType::type(name.constData()) != QMetaType::UnknownType, name.constData());
    }

    void enumsAndSingletonReachQml()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml 2.15\n"
                          "import Tavelo.Backend 1.0\n"
                          "QtObject {\n"
                          "  property int mode: TaveloEnums.TransmissionModeCaT\n"
                          "  property int role: TaveloEnums.BindingRole\n"
                          "  property string name: BackendService.getName()\n"
                          "  property int status: TaveloEnums.TAVELO_STATUS_KEY_MISSING_UNKNOWN\n"
                          "  property GuiMbus bus: GuiMbus { baud: 9600 }\n"
                          "  property int busBaud: bus.baud\n"
                          "  property bool filterIdle: !bus.filter.activeFilter\n"
                          "}\n",
                          QUrl());
        // The caller owns the created root. Declared after the engine and component, it is
        // destroyed before them.
        QScopedPointer<QObject> object(component.create());
        // create() returns null on failure. QVERIFY2 then prints the QML errors and leaves the
        // function, so the property reads below never see a null object.
        QVERIFY2(object, qPrintable(component.errorString()));
        // An int property that receives no value stays 0, so non-zero expectations such as 3, 257
        // and 14 show that the names really resolved.
        QCOMPARE(object->property("mode").toInt(), 3);
        QCOMPARE(object->property("role").toInt(), 257);
        QCOMPARE(object->property("name").toString(), QStringLiteral("TaveloConf"));
        QCOMPARE(object->property("status").toInt(), 14);
        QCOMPARE(object->property("busBaud").toInt(), 9600);
        // True means the filter of a new bus is inactive, as the binding negates activeFilter.
        QCOMPARE(object->property("filterIdle").toBool(), true);
    }

    // The landing page builds its channel cards from these.
    void channelsReachQml()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml 2.15\n"
                          "import Tavelo.Backend 1.0\n"
                          "QtObject {\n"
                          "  property SetupData setup: SetupData {}\n"
                          "  property ProjectData channel: ProjectData { name: 'Haus 7' }\n"
                          "  property int gateways: channel.countGateways()\n"
                          "  property int busBaud: channel.mbus.baud\n"
                          "  function create() { setup.createProject('Keller', 'Zähler im Keller') }\n"
                          "  function firstName() {\n"
                          "    var m = setup.getProjectsModel()\n"
                          "    return m.data(m.index(0, 0), TaveloEnums.BindingRole).name\n"
                          "  }\n"
                          "}\n",
                          QUrl());
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("gateways").toInt(), 0);
        QVERIFY(object->property("busBaud").toInt() > 0);
        // Must precede firstName, which reads row 0 of the model and expects the project added
        // here. The call is direct, as both sides share a thread.
        QMetaObject::invokeMethod(object.data(), "create");
        QVariant name;
        // Untyped QML functions return QVariant, so the return argument must be one for the method
        // to be found.
        QMetaObject::invokeMethod(object.data(), "firstName", Q_RETURN_ARG(QVariant, name));
        QCOMPARE(name.toString(), QStringLiteral("Keller"));
    }

    void treeAndFilterTypesAreCreatable()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml 2.15\n"
                          "import Tavelo.Backend 1.0\n"
                          "QtObject {\n"
                          "  property FilterData filter: FilterData {\n"
                          "    whitelistedFilterMode: TaveloEnums.WhitelistedFilterModeTrue\n"
                          "  }\n"
                          "  property TaveloItemModel model: TaveloItemModel {}\n"
                          "  property bool active: filter.activeFilter\n"
                          "  property int rows: model.rowCount()\n"
                          "}\n",
                          QUrl());
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // Setting whitelistedFilterMode alone is enough to turn activeFilter on.
        QCOMPARE(object->property("active").toBool(), true);
        QCOMPARE(object->property("rows").toInt(), 0);
    }

    // The configuration page's commissioning views.
    void commissioningTypesAreCreatable()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml 2.15\n"
                          "import Tavelo.Backend 1.0\n"
                          "QtObject {\n"
                          "  property GuiMbus bus: GuiMbus {}\n"
                          "  property CoverageMatrix matrix: CoverageMatrix { bus: bus; severalOnly: true }\n"
                          "  property KeyCheck check: KeyCheck { bus: bus; setup: SetupData {} }\n"
                          "  property CommissioningReport report: CommissioningReport {}\n"
                          "  property int fixed: matrix.fixedColumns\n"
                          "  property int lines: check.count\n"
                          "  property int setKey: KeyCheck.ActionSetKey\n"
                          "}\n",
                          QUrl());
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("fixed").toInt(), 5);
        QCOMPARE(object->property("lines").toInt(), 0);
        // The enumerator is reached through the type name KeyCheck, not through the instance.
        QCOMPARE(object->property("setKey").toInt(), 0);
    }
};

// Creates the application object before the tests run, so it exists when the engines are built.
QTEST_MAIN(TestQmlRegistration)
#include "tst_qmlregistration.moc"
