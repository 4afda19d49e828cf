#include "app/QmlRegistration.h"

#include "address/MbusTypes.h"
#include "app/BackendService.h"
#include "app/StringListModel.h"
#include "app/TaveloApplicationSettings.h"
#include "project/SetupData.h"

#include <QMetaType>
#include <QQmlEngine>
#include <QStandardItemModel>
#include <QStringListModel>

#include <cstdint>

namespace {
const char* const kModule = "Tavelo.Backend";
const int kMajor = 1;
const int kMinor = 0;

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
    // QQmlListProperty<GuiMbus>, GuiMbus, FilterData, QQmlListProperty<GuiGateway>, GuiGateway,
    // QQmlListProperty<GuiMeter>, GuiMeter.
    qmlRegisterType<QStandardItemModel>(kModule, kMajor, kMinor, "QStandardItemModel");
    qmlRegisterType<QStringListModel>(kModule, kMajor, kMinor, "QStringListModel");
    // Still to come: TaveloItemModel, TaveloEnums.

    qRegisterMetaType<uint64_t>("uint64_t");
    qRegisterMetaType<int8_t>("int8_t");
    qRegisterMetaType<uint16_t>("uint16_t");
    // Still to come: MbusList<RadioScanListEntry>, MbusList<WhitelistEntry>,
    // std::map<MbusSecondaryAddress, uint16_t>, TaveloEnums::TransmissionMode.
    qRegisterMetaType<MbusPrimaryAddress>("MbusPrimaryAddress");
    qRegisterMetaType<MbusSecondaryAddress>("MbusSecondaryAddress");
    qRegisterMetaType<MbusSlot>("MbusSlot");
    // Still to come: SimpleCallback, MbusStatus.

    qmlRegisterType<StringListModel>(kModule, kMajor, kMinor, "StringListModel");
    qmlRegisterType<TaveloApplicationSettings>(kModule, kMajor, kMinor, "TaveloApplicationSettings");
}
