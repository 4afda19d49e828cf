import QtQuick 2.15
import QtQuick.Layouts 1.15
import Tavelo.Backend 1.0
import "../../../elements"

// The details of one gateway: settings to apply, what it last reported, and its commands.
DetailsTabs {
    id: details
    property var device: null
    property var mbus: null
    // The configuration page: runs the bus actions and asks before deleting.
    property var actions: null
    property bool busIdle: false
    // Taken when the view is made, as the status tab shows it.
    readonly property int meterCountAtStart: device ? device.metersCount() : 0

    signal addMeterRequested()

    // The modes the gateway can receive with; "C+T" needs the RSSI and age firmware.
    function modeModel(withCaT) {
        var modes = [
            { text: "S", value: TaveloEnums.TransmissionFilterModeS },
            { text: "T", value: TaveloEnums.TransmissionFilterModeT },
            { text: "C", value: TaveloEnums.TransmissionFilterModeC }
        ]
        if (withCaT)
            modes.push({ text: "C+T", value: TaveloEnums.TransmissionFilterModeCaT })
        return modes
    }

    general: ColumnLayout {
        spacing: 6

        DeviceGeneralRows {
            id: commonRows
            Layout.fillWidth: true
            device: details.device
        }
        TaveloControlLine {
            Layout.fillWidth: true
            label: window.translate(window.language.detailsGatewayMode)
            helpText: window.translate(window.language.detailsGatewayModeTooltip)
            EnumComboBox {
                id: modeBox
                objectName: "detailsModeBox"
                readonly property var modeProperty: details.device ? details.device.transmissionMode : null
                model: details.modeModel(!!details.device && details.device.supportsRssiAndAge)
                dirty: !!modeProperty && modeProperty.dirty
                getter: function() { return modeBox.modeProperty ? modeBox.modeProperty.value : undefined }
                setter: function(value) { if (modeBox.modeProperty) modeBox.modeProperty.value = value }
                Connections {
                    target: modeBox.modeProperty
                    function onValueChanged() { modeBox.refresh() }
                }
            }
        }
        TaveloControlLine {
            Layout.fillWidth: true
            label: window.translate(window.language.rssiLabel)
            helpText: window.translate(window.language.toolTipRssiLabel)
            TaveloCheckBox {
                objectName: "detailsRssiBox"
                text: window.translate(window.language.enabled)
                enabled: !!details.device && details.device.supportsRssiAndAge
                checked: !!details.device && details.device.rssiActive.value
                dirty: !!details.device && details.device.rssiActive.dirty
                onToggled: details.device.rssiActive.value = checked
            }
        }
        TaveloControlLine {
            Layout.fillWidth: true
            label: window.translate(window.language.ageLabel)
            helpText: window.translate(window.language.toolTipAgeabel)
            TaveloCheckBox {
                objectName: "detailsAgeBox"
                text: window.translate(window.language.enabled)
                enabled: !!details.device && details.device.supportsRssiAndAge
                checked: !!details.device && details.device.ageActive.value
                dirty: !!details.device && details.device.ageActive.dirty
                onToggled: details.device.ageActive.value = checked
            }
        }
        ApplyRow {
            device: details.device
            actions: details.actions
            onDiscarded: commonRows.restore()
            busIdle: details.busIdle
            inputValid: commonRows.primaryValid
        }
    }

    status: ColumnLayout {
        spacing: 6

        StatusLine {
            Layout.fillWidth: true
            label: window.translate(window.language.detailsGatewayFirmwareVersion)
            StatusValue { objectName: "statusFirmware"; text: details.device ? details.device.firmwareVersion : "" }
        }
        StatusLine {
            Layout.fillWidth: true
            label: window.translate(window.language.detailsGatewayStatusFoundDuringScan)
            TaveloCheckBox {
                objectName: "statusAvailable"
                enabled: false
                checked: !!details.device && details.device.available
            }
        }
        StatusLine {
            Layout.fillWidth: true
            label: window.translate(window.language.detailsGatewayStatusMeters)
            StatusValue { objectName: "statusMeters"; text: details.meterCountAtStart }
        }
        StatusLine {
            Layout.fillWidth: true
            label: window.translate(window.language.detailsGatewayRslEntries)
            StatusValue { objectName: "statusRslEntries"; text: details.device ? details.device.radioScanListEntries : "" }
        }
        StatusLine {
            Layout.fillWidth: true
            label: window.translate(window.language.detailsGatewayWhitelistEntries)
            StatusValue { objectName: "statusWhitelistEntries"; text: details.device ? details.device.whitelistEntries : "" }
        }
    }

    commands: ColumnLayout {
        spacing: 8

        Flow {
            Layout.fillWidth: true
            spacing: 8
            TaveloButton {
                objectName: "commandRefreshButton"
                text: window.translate(window.language.detailsGatewayCommandsRefresh)
                toolTipText: window.translate(window.language.tooltipGatewayDetailsRefresh)
                enabled: details.busIdle
                onClicked: details.actions.run("busActivityRefresh", function() { details.device.refresh() })
            }
            TaveloButton {
                objectName: "commandTestButton"
                text: window.translate(window.language.detailsGatewayCommandsTestConnections)
                toolTipText: window.translate(window.language.tooltipGatewayDetailsTestConnection)
                enabled: details.busIdle
                onClicked: details.actions.run("busActivityTest", function() { details.device.testMeterConnections() })
            }
            TaveloButton {
                objectName: "commandDeleteAllMetersButton"
                text: window.translate(window.language.detailsGatewayCommandsDeleteAllMeters)
                toolTipText: window.translate(window.language.tooltipGatewayDetailsDeleteAllMeters)
                enabled: details.busIdle
                onClicked: details.actions.deleteAllMeters(details.device)
            }
        }
        TaveloSeparator { Layout.fillWidth: true }
        CommandLine {
            label: window.translate(window.language.detailsGatewayCommandsRsl)
            TaveloButton {
                objectName: "commandRslRefreshButton"
                text: window.translate(window.language.detailsGatewayCommandsRefresh)
                toolTipText: window.translate(window.language.tooltipGatewayDetailsRSLRefresh)
                enabled: details.busIdle
                onClicked: details.actions.run("busActivityRefresh", function() { details.device.refreshMeterList() })
            }
            TaveloButton {
                objectName: "commandRslDeleteButton"
                text: window.translate(window.language.detailsGatewayCommandsDelete)
                toolTipText: window.translate(window.language.tooltipGatewayDetailsRSLDelete)
                enabled: details.busIdle
                onClicked: details.actions.deleteRadioScanList(details.device)
            }
        }
        CommandLine {
            label: window.translate(window.language.detailsGatewayCommandsWhitelist)
            TaveloButton {
                objectName: "commandWhitelistRefreshButton"
                text: window.translate(window.language.detailsGatewayCommandsRefresh)
                toolTipText: window.translate(window.language.tooltipGatewayDetailsWhitelistRefresh)
                enabled: details.busIdle
                onClicked: details.actions.run("busActivityRefresh", function() { details.device.refreshWhiteList() })
            }
            TaveloButton {
                objectName: "commandWhitelistDeleteButton"
                text: window.translate(window.language.detailsGatewayCommandsDelete)
                toolTipText: window.translate(window.language.tooltipGatewayDetailsWhitelistDelete)
                enabled: details.busIdle
                onClicked: details.actions.deleteWhitelist(details.device)
            }
        }
        TaveloSeparator { Layout.fillWidth: true }
        CommandLine {
            label: window.translate(window.language.detailsGatewayCommandsInstallationMode)
            TaveloButton {
                objectName: "commandInstallationModeButton"
                text: window.translate(window.language.detailsGatewayCommandsInstallationModeActivate)
                toolTipText: window.translate(window.language.installationModeExplained)
                enabled: details.busIdle
                onClicked: details.actions.enterInstallationMode(details.device)
            }
        }
        Text {
            objectName: "installationModeText"
            Layout.fillWidth: true
            text: window.translate(window.language.installationModeExplained)
            color: window.theme.text.color
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }
}
