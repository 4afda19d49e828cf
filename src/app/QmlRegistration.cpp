/*
 * Makes the C++ types known to Qt's two type systems. The QML registrations let documents import
 * and create the types by name, except the backend, which is handed out as one shared instance.
 * The metatype registrations let values travel in queued signals and through QVariant, where Qt
 * has to copy and destroy them knowing only their type.
 */
#include "app/QmlRegistration.h"

#include "address/MbusTypes.h"
#include "app/BackendService.h"
#include "app/StringListModel.h"
#include "app/TaveloApplicationSettings.h"
#include "gateway/RadioScanListEntry.h"
#include "gateway/WhitelistEntry.h"
#include "mbus/MbusStatus.h"
#include "mbus/TaveloEnums.h"
#include "project/SetupData.h"
#include "viewmodel/FilterData.h"
#include "viewmodel/TaveloItemModel.h"

#include <QMetaType>
#include <QQmlEngine>
#include <QStandardItemModel>
#include <QStringListModel>

#include <cstdint>
#include <map>

// Slot numbers by meter address, as the gateway view-model hands them around.
using SlotsByAddress = std::map<MbusSecondaryAddress, uint16_t>;
// The alias is needed because the macro takes one argument, and the comma inside the map's
// template list would split it in two. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(SlotsByAddress)

namespace {
const char* const kModule = "Tavelo.Backend";
const int kMajor = 1;
const int kMinor = 0;

// The engine calls this when QML first needs the singleton, not during registration. It returns
// the existing instance rather than a new object, hence the ownership call.
QObject* backendProvider(QQmlEngine*, QJSEngine*)
{
    BackendService* backend = BackendService::instance();
    // The engine must never delete the process-wide backend.
    QQmlEngine::setObjectOwnership(backend, QQmlEngine::CppOwnership);
    return backend;
}
}

void registerQmlTypes()
{
    qmlRegisterSingletonType<BackendService>(kModule, kMajor, kMinor, "BackendService", backendProvider);
    qmlRegisterType<SetupData>(kModule, kMajor, kMinor, "SetupData");
    // Still to come with their layers, in this order: QQmlListProperty<ProjectData>, ProjectData,
    // QQmlListProperty<GuiMbus>, GuiMbus.
    qmlRegisterType<FilterData>(kModule, kMajor, kMinor, "FilterData");
    // Still to come: QQmlListProperty<GuiGateway>, GuiGateway, QQmlListProperty<GuiMeter>, GuiMeter.
    qmlRegisterType<QStandardItemModel>(kModule, kMajor, kMinor, "QStandardItemModel");
    qmlRegisterType<QStringListModel>(kModule, kMajor, kMinor, "QStringListModel");
    qmlRegisterType<TaveloItemModel>(kModule, kMajor, kMinor, "TaveloItemModel");
    qmlRegisterType<TaveloEnums>(kModule, kMajor, kMinor, "TaveloEnums");

    // The text matters: a queued connection looks up argument types by the name written in the
    // signal's signature, so an alias such as uint64_t needs registering under that spelling too.
    qRegisterMetaType<uint64_t>("uint64_t");
    qRegisterMetaType<int8_t>("int8_t");
    qRegisterMetaType<uint16_t>("uint16_t");
    qRegisterMetaType<MbusList<RadioScanListEntry>>("MbusList<RadioScanListEntry>");
    qRegisterMetaType<MbusList<WhitelistEntry>>("MbusList<WhitelistEntry>");
    // Registered under the spelled-out map type instead of the local alias, so signatures that
    // write the type in full find it.
    qRegisterMetaType<SlotsByAddress>("std::map<MbusSecondaryAddress, uint16_t>");
    qRegisterMetaType<TaveloEnums::TransmissionMode>("TaveloEnums::TransmissionMode");
    qRegisterMetaType<MbusPrimaryAddress>("MbusPrimaryAddress");
    qRegisterMetaType<MbusSecondaryAddress>("MbusSecondaryAddress");
    qRegisterMetaType<MbusSlot>("MbusSlot");
    // Still to come: SimpleCallback (with the view-models).
    qRegisterMetaType<MbusStatus>("MbusStatus");

    qmlRegisterType<StringListModel>(kModule, kMajor, kMinor, "StringListModel");
    qmlRegisterType<TaveloApplicationSettings>(kModule, kMajor, kMinor, "TaveloApplicationSettings");
}
