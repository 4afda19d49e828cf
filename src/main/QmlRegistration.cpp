/*
 * Publishes the C++ classes to QML under one module name and version, and ties the view-models to
 * the backend without either including the other's logic. registerQmlTypes does the registrations
 * first and then installs the hooks. QML reaches the backend through backendProvider, while the
 * view-models reach it through the functions stored in BackendHooks, which look up the same
 * process-wide instance whenever they are called. The medium table's resources are initialised
 * separately, during static initialisation, so no call from registerQmlTypes is needed for them.
 */
#include "main/QmlRegistration.h"

#include "address/MbusTypes.h"
#include "app/BackendService.h"
#include "app/StringListModel.h"
#include "app/TaveloApplicationSettings.h"
#include "app/UserPreferences.h"
#include "commissioning/CommissioningReport.h"
#include "commissioning/CoverageMatrix.h"
#include "commissioning/KeyCheck.h"
#include "gateway/RadioScanListEntry.h"
#include "gateway/WhitelistEntry.h"
#include "mbus/MbusStatus.h"
#include "mbus/TaveloEnums.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/FilterData.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/GuiProgress.h"
#include "viewmodel/SimpleCallback.h"
#include "viewmodel/TaveloItemModel.h"

#include <QMetaType>
#include <QQmlEngine>
#include <QQmlListProperty>
#include <QStandardItemModel>
#include <QStringListModel>

#include <cstdint>
#include <map>

// Slot numbers by meter address, as the gateway view-model hands them around.
using SlotsByAddress = std::map<MbusSecondaryAddress, uint16_t>;
// The alias is required here: the comma between the map's template arguments would split the
// macro's argument in two.
Q_DECLARE_METATYPE(SlotsByAddress)

// The medium table is a resource bundle like the user interface's; Q_INIT_RESOURCE has to be
// used outside any namespace.
static int registerAddressResources()
{
    Q_INIT_RESOURCE(tavelo_address);
    return 0;
}
// The returned 0 carries no meaning; it only lets a constant's initialiser run the function.
static const int g_addressResources = registerAddressResources();

namespace {
// Together with the version numbers this must match the import statement in the QML files, here
// "import Tavelo.Backend 1.0".
const char* const kModule = "Tavelo.Backend";
const int kMajor = 1;
const int kMinor = 0;

// The engine calls this when QML first uses the singleton, not at registration. Both engine
// arguments are ignored because the instance does not belong to one engine.
QObject* backendProvider(QQmlEngine*, QJSEngine*)
{
    BackendService* backend = BackendService::instance();
    // The engine must never delete the process-wide backend.
    QQmlEngine::setObjectOwnership(backend, QQmlEngine::CppOwnership);
    return backend;
}

void connectViewModelsToBackend()
{
    // The setup is fetched anew on each lookup and may be null; the caller then gets a
    // value-initialised result instead of a key.
    BackendHooks::setKeyLookup([](MbusSecondaryAddress address) {
        SetupData* setup = BackendService::instance()->setup();
        return setup ? setup->keyStore().findKey(address) : MbusResult<std::string>{};
    });
    // The signal is emitted on the thread that calls the sink, so with a default connection a
    // receiver living in another thread gets it queued.
    BackendHooks::setDialogSink([](const QString& headline, const QString& body) {
        emit BackendService::instance()->dialog(headline, body);
    });
    BackendHooks::setToastSink([](const QString& text) { emit BackendService::instance()->toast(text); });
    BackendHooks::setApplicationSettingsProvider([]() { return BackendService::instance()->applicationSettings(); });
}
}

void registerQmlTypes()
{
    qmlRegisterSingletonType<BackendService>(kModule, kMajor, kMinor, "BackendService", backendProvider);
    qmlRegisterType<SetupData>(kModule, kMajor, kMinor, "SetupData");
    qRegisterMetaType<QQmlListProperty<ProjectData>>("QQmlListProperty<ProjectData>");
    qmlRegisterType<ProjectData>(kModule, kMajor, kMinor, "ProjectData");
    qRegisterMetaType<QQmlListProperty<GuiMbus>>("QQmlListProperty<GuiMbus>");
    qmlRegisterType<GuiMbus>(kModule, kMajor, kMinor, "GuiMbus");
    // QML can name this type and read its properties, but trying to create one fails with the
    // given message.
    qmlRegisterUncreatableType<GuiProgress>(kModule, kMajor, kMinor, "GuiProgress",
                                            QStringLiteral("GuiProgress belongs to a GuiMbus"));
    qmlRegisterType<FilterData>(kModule, kMajor, kMinor, "FilterData");
    qRegisterMetaType<QQmlListProperty<GuiGateway>>("QQmlListProperty<GuiGateway>");
    qmlRegisterType<GuiGateway>(kModule, kMajor, kMinor, "GuiGateway");
    qRegisterMetaType<QQmlListProperty<GuiMeter>>("QQmlListProperty<GuiMeter>");
    qmlRegisterType<GuiMeter>(kModule, kMajor, kMinor, "GuiMeter");
    qmlRegisterType<QStandardItemModel>(kModule, kMajor, kMinor, "QStandardItemModel");
    qmlRegisterType<QStringListModel>(kModule, kMajor, kMinor, "QStringListModel");
    qmlRegisterType<TaveloItemModel>(kModule, kMajor, kMinor, "TaveloItemModel");
    qmlRegisterType<TaveloEnums>(kModule, kMajor, kMinor, "TaveloEnums");
    qmlRegisterType<CoverageMatrix>(kModule, kMajor, kMinor, "CoverageMatrix");
    qmlRegisterType<KeyCheck>(kModule, kMajor, kMinor, "KeyCheck");
    qmlRegisterType<CommissioningReport>(kModule, kMajor, kMinor, "CommissioningReport");

    // Queued connections find argument types by the name written in the signal's signature, so the
    // typedef names are registered as spelled.
    qRegisterMetaType<uint64_t>("uint64_t");
    qRegisterMetaType<int8_t>("int8_t");
    qRegisterMetaType<uint16_t>("uint16_t");
    qRegisterMetaType<MbusList<RadioScanListEntry>>("MbusList<RadioScanListEntry>");
    qRegisterMetaType<MbusList<WhitelistEntry>>("MbusList<WhitelistEntry>");
    // Registered under the written-out map, not the alias, so signatures that spell the type in
    // full resolve.
    qRegisterMetaType<SlotsByAddress>("std::map<MbusSecondaryAddress, uint16_t>");
    qRegisterMetaType<TaveloEnums::TransmissionMode>("TaveloEnums::TransmissionMode");
    qRegisterMetaType<MbusPrimaryAddress>("MbusPrimaryAddress");
    qRegisterMetaType<MbusSecondaryAddress>("MbusSecondaryAddress");
    qRegisterMetaType<MbusSlot>("MbusSlot");
    qRegisterMetaType<SimpleCallback>("SimpleCallback");
    qRegisterMetaType<MbusStatus>("MbusStatus");

    qmlRegisterType<StringListModel>(kModule, kMajor, kMinor, "StringListModel");
    qmlRegisterType<TaveloApplicationSettings>(kModule, kMajor, kMinor, "TaveloApplicationSettings");
    qmlRegisterUncreatableType<UserPreferences>(kModule, kMajor, kMinor, "UserPreferences",
                                                QStringLiteral("the backend's preferences"));

    connectViewModelsToBackend();
}
