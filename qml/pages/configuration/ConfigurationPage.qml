import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Tavelo.Backend 1.0
import "../../elements"
import "details"
import "../../other/Tools.js" as Tools

// Works with the devices of the connected bus: search and filter, the device tree, the details
// of the selected device and the bus actions.
Item {
    id: page
    objectName: "configurationPage"
    readonly property string pageName: "configuration"
    property var mbus: null
    // Bus commands are offered only while nothing is queued on the line.
    readonly property bool busIdle: !!mbus && mbus.idle
    // What the running bus action is about, for the status line; "" when the bus is idle.
    property string activity: ""
    property var detailsView: null
    readonly property var shownDevice: detailsView ? detailsView.device : null

    // What a search or a gateway read has done so far; the bar shows only while one runs.
    readonly property var progress: mbus ? mbus.progress : null
    readonly property bool progressShown: !!progress && progress.active && !!mbus && !mbus.idle

    // What is being done; its own line above the bar, cut at the end when the pane is narrow.
    function progressText() {
        var p = progress
        if (p.phase === "search")
            return window.translate(window.language.progressSearching).arg(p.subject).arg(p.done).arg(p.total)
        if (p.phase === "gateway")
            return window.translate(window.language.progressReadingGateway).arg(p.subject)
        return window.translate(p.phase === "whitelist" ? window.language.progressReadingWhitelist : window.language.progressReadingRsl)
                .arg(p.subject).arg(p.page).arg(p.pages)
    }

    // How much came of it and the time left: beside the bar, never cut off.
    function progressCounts() {
        var p = progress
        var parts = [window.translate(p.phase === "search" ? window.language.progressFoundGateways
                                                          : window.language.progressEntriesRead).arg(p.found)]
        if (p.remainingSeconds >= 0)
            parts.push(timeLeftText(p.remainingSeconds))
        return parts.join(" · ")
    }

    // Whole seconds up to a minute and a half, then whole minutes.
    function timeLeftText(seconds) {
        if (seconds < 90)
            return window.translate(window.language.progressSecondsLeft).arg(seconds)
        return window.translate(window.language.progressMinutesLeft).arg(Math.round(seconds / 60))
    }

    function startActivity(key) {
        activity = key
    }

    // A bus action started from the tree or the details, with what the status line says meanwhile.
    function run(activityKey, action) {
        startActivity(activityKey)
        action()
    }

    // One text of the table with its %1, %2... filled in.
    function text(key, args) {
        return Tools.noticeText(window.translateKey, [key], args)
    }

    // The port, the baud rate and the state of the line, in one line.
    function connectionText() {
        if (!mbus)
            return ""
        var state
        if (mbus.connectError !== "")
            state = text("connectionCannotReopen", [])
        else if (mbus.linkError)
            state = text("connectionLinkError", [])
        else if (!mbus.idle)
            state = text("connectionBusy", [window.translateKey(activity !== "" ? activity : "busActivityWorking")])
        else
            state = text("connectionConnected", [])
        return text("connectionStatusLine", [mbus.port, mbus.baud, state])
    }

    // Nothing is removed or deleted while an automatic configuration works on the devices.
    function waitsForAutoConfig() {
        if (!mbus || !mbus.autoConfigRunning)
            return false
        window.toast("noticeWaitsForAutoConfig")
        return true
    }

    // What deletes on a gateway or forgets devices asks first, naming what goes; Cancel is the
    // default.
    function confirm(title, description, acceptText, onAccept) {
        confirmDialog.title = title
        confirmDialog.description = description
        confirmDialog.acceptText = acceptText
        confirmDialog.onAccept = onAccept
        confirmDialog.open()
    }

    function deleteWhitelist(gateway) {
        if (waitsForAutoConfig())
            return
        var preview = gateway.deletePreview()
        if (preview.filtered && preview.whitelist === 0) {
            window.showNotice(["noticeNothingShownToDelete"], [gateway.id])
            return
        }
        confirm(window.translate(window.language.contextMenuDeleteWhitelist),
                preview.filtered ? text("confirmDeleteWhitelistFiltered", [gateway.id, preview.whitelist, preview.whitelistTotal])
                                 : text("confirmDeleteWhitelist", [gateway.id, preview.whitelist]),
                window.translate(window.language.remove), function() {
                    page.run("busActivityDelete", function() { gateway.deleteWhiteList() })
                })
    }

    function deleteRadioScanList(gateway) {
        if (waitsForAutoConfig())
            return
        confirm(window.translate(window.language.contextMenuDeleteRsl),
                text("confirmDeleteRsl", [gateway.id, gateway.deletePreview().radioScanList]),
                window.translate(window.language.remove), function() {
                    page.run("busActivityDelete", function() { gateway.deleteMeterList() })
                })
    }

    function deleteAllMeters(gateway) {
        if (waitsForAutoConfig())
            return
        var preview = gateway.deletePreview()
        confirm(window.translate(window.language.detailsGatewayCommandsDeleteAllMeters),
                text("confirmDeleteAllMeters", [gateway.id, preview.whitelistTotal, preview.radioScanList, preview.meters]),
                window.translate(window.language.remove), function() {
                    page.run("busActivityDelete", function() { gateway.deleteAllMeters() })
                })
    }

    function clearRssi() {
        if (waitsForAutoConfig())
            return
        confirm(window.translate(window.language.autoConfigClearSignals),
                text("confirmClearRssi", [mbus.gatewaysCount()]),
                window.translate(window.language.remove), function() {
                    page.run("busActivityClearRssi", function() { page.mbus.clearRSSI() })
                })
    }

    function rescan() {
        startActivity("busActivityScan")
        mbus.rescan()
    }

    function refreshGateways() {
        startActivity("busActivityRefresh")
        mbus.refreshGateways()
    }

    function testMeterConnections() {
        startActivity("busActivityTest")
        mbus.testMeterConnections()
    }

    // Plans first and writes only what the user applies.
    function autoConfigure() {
        if (waitsForAutoConfig())
            return
        autoConfigDialog.start()
    }

    function addGateway() {
        window.showAddressDialog(window.translate(window.language.addGateway), function(address) {
            page.mbus.addGateway(address)
        })
    }

    // Shows one device in the details pane; the previous view goes.
    function showDetails(device) {
        if (detailsView && detailsView.device === device)
            return
        clearDetails()
        var component = null
        if (Tools.isGateway(device))
            component = gatewayDetails
        else if (Tools.isMeter(device))
            component = meterDetails
        else if (device)
            console.log("unknown device type: " + device.deviceType)
        if (component)
            detailsView = component.createObject(detailsHolder, { device: device, mbus: page.mbus })
    }

    function clearDetails() {
        if (detailsView)
            detailsView.destroy()
        detailsView = null
    }

    // Removes a device (the Delete key): without asking, unless a gateway takes whitelisted
    // meters out of the project and the user has not agreed yet; never while the bus works on
    // something. A refused removal keeps the selection.
    function removeDevice(device, agreed) {
        if (!device || waitsForAutoConfig())
            return
        if (!busIdle) {
            window.toast("errorRemovingDeviceWhileNotIdle")
            return
        }
        if (!agreed && whitelistedMetersOf(device) > 0) {
            confirmRemoveGateway(device)
            return
        }
        if (device === shownDevice)
            clearDetails()
        tree.forgetDevice(device)
        device.remove()
    }

    function whitelistedMetersOf(device) {
        return Tools.isGateway(device) ? device.deletePreview().whitelistedMeters : 0
    }

    function confirmRemoveGateway(gateway) {
        var preview = gateway.deletePreview()
        confirm(window.translate(window.language.dialogRemoveDeviceTitle),
                text("confirmRemoveGateway", [gateway.id, preview.meters, preview.whitelistedMeters]),
                window.translate(window.language.dialogRemoveDeviceAcceptButton), function() {
                    page.removeDevice(gateway, true)
                })
    }

    // The context menu's Remove: always asked.
    function confirmRemoveDevice(device) {
        if (waitsForAutoConfig())
            return
        if (whitelistedMetersOf(device) > 0) {
            confirmRemoveGateway(device)
            return
        }
        window.showWarning(window.translate(window.language.dialogRemoveDeviceTitle),
                           window.translate(window.language.dialogRemoveDeviceDescription),
                           window.translate(window.language.dialogRemoveDeviceAcceptButton), function() {
                               page.removeDevice(device)
                           })
    }

    // The filter modes that are not "All", each as a removable chip: its text and how to clear it.
    function activeFilterChips() {
        var filter = mbus ? mbus.filter : null
        if (!filter)
            return []
        var chips = []
        var lang = window.language
        function entryText(model, value) {
            for (var i = 0; i < model.count; ++i) {
                if (model.get(i).value === value)
                    return model.get(i).text
            }
            return String(value)
        }
        if (filter.transmissionFilterMode !== TaveloEnums.TransmissionFilterModeAll)
            chips.push({ name: "mode", text: window.translate(lang.filterTransmissionMode) + ": "
                         + entryText(lang.filterTransmissionModeModel, filter.transmissionFilterMode) })
        if (filter.whitelistedFilterMode !== TaveloEnums.WhitelistedFilterModeAll)
            chips.push({ name: "whitelist", text: entryText(lang.filterWhitelistModel, filter.whitelistedFilterMode) })
        if (filter.keyFilterMode !== TaveloEnums.KeyFilterModeAll)
            chips.push({ name: "key", text: window.translate(lang.filterKey) + ": "
                         + entryText(lang.filterKeyModel, filter.keyFilterMode) })
        return chips
    }

    function clearFilterChip(name) {
        var filter = mbus ? mbus.filter : null
        if (!filter)
            return
        if (name === "mode")
            filter.transmissionFilterMode = TaveloEnums.TransmissionFilterModeAll
        else if (name === "whitelist")
            filter.whitelistedFilterMode = TaveloEnums.WhitelistedFilterModeAll
        else if (name === "key")
            filter.keyFilterMode = TaveloEnums.KeyFilterModeAll
    }

    // An action on all meters selected in the tree: asked once, summed up once at the end.
    function runOnSelectedMeters(action, labelKey) {
        var meters = tree.selectedMeters()
        if (meters.length === 0 || waitsForAutoConfig())
            return
        var ids = meters.map(function(meter) { return meter.name !== meter.id ? meter.id + " (" + meter.name + ")" : meter.id })
        confirm(window.translate(window.language.batchConfirmTitle),
                window.translate(window.language.batchConfirm)
                    .arg(window.translate(window.language[labelKey]).arg(meters.length)).arg(ids.join("\n")),
                window.translate(window.language.batchStart), function() {
                    page.run("busActivityBatch", function() { page.mbus.runOnMeters(meters, action) })
                })
    }

    function enterInstallationMode(gateway) {
        run("busActivityInstallationMode", function() { gateway.enterInstallationMode(null) })
    }

    // The share of the page's width the tree takes, as the user last left it.
    readonly property real storedSplit: {
        var split = BackendService.preferences.windowGeometry.split
        return split > 0.2 && split < 0.8 ? split : 0.5
    }

    function storeSplit() {
        if (halves.width <= 0)
            return
        var stored = BackendService.preferences.windowGeometry
        stored.split = leftHalf.width / halves.width
        BackendService.preferences.windowGeometry = stored
    }

    onBusIdleChanged: if (busIdle) activity = ""
    // An action that ended without using the line (nothing to do, refused) leaves no activity.
    Connections {
        target: page.mbus
        function onNotice() { if (page.busIdle) page.activity = "" }
    }
    Component.onDestruction: clearDetails()

    ColumnLayout {
        anchors.fill: parent
        spacing: window.theme.spacing.vertical

        RowLayout {
            Layout.fillWidth: true
            spacing: 16

            Text {
                objectName: "configurationHeading"
                text: window.translate(window.language.configurationPageHeader)
                font.pixelSize: 20
                color: window.theme.text.color
            }
            Text {
                objectName: "connectionStatusText"
                readonly property bool failing: !!page.mbus && (page.mbus.linkError || page.mbus.connectError !== "")
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBottom
                horizontalAlignment: Text.AlignRight
                text: page.connectionText()
                color: failing ? Tools.errorColor(window.theme) : window.theme.text.color
                font.bold: failing
                elide: Text.ElideLeft
            }
        }
        TaveloSeparator { Layout.fillWidth: true }

        TaveloSplitView {
            id: halves
            objectName: "configurationSplit"
            orientation: Qt.Horizontal
            Layout.fillWidth: true
            Layout.fillHeight: true
            onResizingChanged: if (!resizing) page.storeSplit()

            // Left half: search, tree, bus actions. The tree's columns keep their widths.
            ColumnLayout {
                id: leftHalf
                objectName: "treeHalf"
                SplitView.preferredWidth: halves.width * page.storedSplit
                SplitView.minimumWidth: 300
                spacing: window.theme.spacing.vertical

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    Text {
                        text: window.translate(window.language.search)
                        color: window.theme.text.color
                    }
                    TaveloTextField {
                        id: searchField
                        objectName: "searchField"
                        Layout.fillWidth: true
                        rightPadding: clearSearch.width + 10
                        text: page.mbus && page.mbus.filter ? page.mbus.filter.search : ""
                        onTextEdited: if (page.mbus && page.mbus.filter) page.mbus.filter.search = text

                        TaveloRoundButton {
                            id: clearSearch
                            objectName: "clearSearchButton"
                            width: 24
                            height: 24
                            padding: 0
                            anchors.right: parent.right
                            anchors.rightMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            visible: searchField.text !== ""
                            text: Tools.cross
                            font.pixelSize: 10
                            toolTipText: window.translate(window.language.tooltipConfigurationPageDeleteFilter)
                            onClicked: {
                                searchField.clear()
                                if (page.mbus && page.mbus.filter)
                                    page.mbus.filter.search = ""
                            }
                        }
                    }
                    TaveloRoundButton {
                        objectName: "legendButton"
                        text: "?"
                        toolTipText: window.translate(window.language.legendButtonTooltip)
                        onClicked: legendDialog.open()
                    }
                    TaveloButton {
                        id: filterButton
                        objectName: "filterButton"
                        readonly property bool filterActive: !!page.mbus && !!page.mbus.filter && page.mbus.filter.activeFilter
                        text: window.translate(window.language.filter)
                        font.underline: filterActive
                        toolTipText: window.translate(window.language.tooltipConfigurationPageFilterButton)
                        onClicked: filterDialog.open()
                    }
                    TaveloButton {
                        objectName: "commissioningButton"
                        text: window.translate(window.language.commissioningButton)
                        onClicked: commissioningDialog.open()
                    }
                }

                // What the filter dialog has set, each removable at once.
                Flow {
                    objectName: "filterChips"
                    Layout.fillWidth: true
                    spacing: 6
                    visible: chipRepeater.count > 0

                    Repeater {
                        id: chipRepeater
                        model: page.activeFilterChips()
                        TaveloButton {
                            objectName: "filterChip_" + modelData.name
                            text: modelData.text + "  \u00D7"
                            implicitHeight: 26
                            implicitWidth: contentItem.implicitWidth + 16
                            font.pixelSize: 11
                            toolTipText: window.translate(window.language.filterChipTooltip)
                            onClicked: page.clearFilterChip(modelData.name)
                        }
                    }
                }

                TaveloTree {
                    id: tree
                    objectName: "deviceTree"
                    mbus: page.mbus
                    actions: page
                    busIdle: page.busIdle
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    onDeviceSelected: page.showDetails(device)
                    onRemoveRequested: page.removeDevice(device)
                    onConfirmRemoveRequested: page.confirmRemoveDevice(device)
                    onRescanRequested: page.rescan()
                    onRefreshRequested: page.refreshGateways()
                    onTestRequested: page.testMeterConnections()
                    onAddGatewayRequested: page.addGateway()
                    onBatchRequested: page.runOnSelectedMeters(action, labelKey)
                }
                Text {
                    objectName: "multiSelectionNote"
                    Layout.fillWidth: true
                    visible: tree.selectedMeterCount > 1
                    text: window.translate(window.language.multiSelected).arg(tree.selectedMeterCount)
                    color: window.theme.text.color
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }

                Flow {
                    objectName: "busActionRow"
                    Layout.fillWidth: true
                    spacing: 8
                    enabled: page.busIdle

                    TaveloButton {
                        objectName: "rescanButton"
                        text: window.translate(window.language.treeRescan)
                        toolTipText: window.translate(window.language.tooltipCOnfigurationPageTreeRescanTooltip)
                        onClicked: page.rescan()
                    }
                    TaveloButton {
                        objectName: "refreshGatewaysButton"
                        text: window.translate(window.language.refreshGateways)
                        toolTipText: window.translate(window.language.tooltipConfigurationPageRefreshGateways)
                        onClicked: page.refreshGateways()
                    }
                    TaveloButton {
                        objectName: "testMetersButton"
                        text: window.translate(window.language.contextTestMeters)
                        toolTipText: window.translate(window.language.testMetersTooltip)
                        onClicked: page.testMeterConnections()
                    }
                    TaveloButton {
                        objectName: "autoConfigureButton"
                        text: window.translate(window.language.autoConfigure)
                        toolTipText: window.translate(window.language.tooltipConfigurationPageAutoconfiguration)
                        onClicked: page.autoConfigure()
                    }
                }
            }

            // Right half: details, abort and what the bus is doing.
            ColumnLayout {
                SplitView.fillWidth: true
                SplitView.minimumWidth: 300
                spacing: window.theme.spacing.vertical

                TaveloGlassBox {
                    objectName: "detailsFrame"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    padding: 6

                    Item {
                        id: detailsHolder
                        objectName: "detailsHolder"
                        anchors.fill: parent
                        anchors.topMargin: hiddenNote.visible ? hiddenNote.height + 6 : 0
                    }
                    // The device shown stays editable, but the user sees that the tree no longer
                    // shows it.
                    Text {
                        id: hiddenNote
                        objectName: "detailsHiddenNote"
                        width: parent.width
                        visible: !!page.shownDevice && !page.shownDevice.visible
                        text: window.translate(window.language.detailsHiddenByFilter)
                        color: Tools.errorColor(window.theme)
                        font.bold: true
                        wrapMode: Text.Wrap
                    }
                    Text {
                        anchors.centerIn: parent
                        width: parent.width - 20
                        visible: page.detailsView === null
                        opacity: 0.5
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: window.translate(window.language.detailsNothingSelected)
                        color: window.theme.text.color
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    TaveloButton {
                        objectName: "abortButton"
                        text: window.translate(window.language.abortAll)
                        toolTipText: window.translate(window.language.tooltipConfigurationPageAbortAll)
                        enabled: !!page.mbus && !page.mbus.idle
                        onClicked: page.mbus.abort()
                    }
                    TaveloBusyIndicator {
                        objectName: "busyIndicator"
                        running: !!page.mbus && !page.mbus.idle
                        Layout.preferredWidth: 32
                        Layout.preferredHeight: 32
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        Text {
                            objectName: "busStatusText"
                            Layout.fillWidth: true
                            visible: !!page.mbus && !page.mbus.idle
                            text: page.progressShown ? page.progressText()
                                                     : window.translateKey(page.activity !== "" ? page.activity : "busActivityWorking")
                            color: window.theme.text.color
                            elide: Text.ElideRight
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            visible: page.progressShown

                            ProgressBar {
                                objectName: "busProgressBar"
                                Layout.fillWidth: true
                                Layout.minimumWidth: 60
                                from: 0
                                to: 1
                                value: page.progress ? page.progress.fraction : 0
                            }
                            Text {
                                objectName: "busProgressCounts"
                                text: page.progressShown ? page.progressCounts() : ""
                                color: window.theme.text.color
                            }
                        }
                    }
                }
            }
        }
    }

    ConfirmDialog {
        id: confirmDialog
        objectName: "confirmDialog"
    }

    AutoConfigDialog {
        id: autoConfigDialog
        objectName: "autoConfigDialog"
        mbus: page.mbus
        onClearRssi: function() { page.clearRssi() }
        onPhaseChanged: if (phase === "planning" || phase === "applying") page.startActivity("busActivityAutoConfig")
    }

    CommissioningDialog {
        id: commissioningDialog
        objectName: "commissioningDialog"
        mbus: page.mbus
        actions: page
    }

    LegendDialog {
        id: legendDialog
        objectName: "legendDialog"
    }

    FilterDialog {
        id: filterDialog
        objectName: "filterDialog"
        filter: page.mbus ? page.mbus.filter : null
    }

    Component {
        id: gatewayDetails
        GatewayDetails {
            anchors.fill: parent
            actions: page
            busIdle: page.busIdle
            onAddMeterRequested: tree.addMeterTo(device)
        }
    }
    Component {
        id: meterDetails
        MeterDetails {
            anchors.fill: parent
            actions: page
            busIdle: page.busIdle
        }
    }
}
