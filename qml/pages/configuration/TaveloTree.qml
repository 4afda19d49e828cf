import QtQuick 2.15
import QtQuick.Controls 1.4 as C1
import QtQuick.Controls.Styles 1.4 as C1Styles
import QtQml.Models 2.15
import "../../elements"
import "../../other/Tools.js" as Tools

// The devices of the bus: gateways with their meters below them. Every row carries its device
// object; the cells read what they show from it.
C1.TreeView {
    id: tree
    property var mbus: null
    // The configuration page: runs the menus' bus actions and asks before deleting.
    property var actions: null
    property bool busIdle: false
    // The device the context menu works on: the one last right-clicked.
    property var contextDevice: null
    // The device the user chose last, also while a search or filter hides it.
    property var chosenDevice: null
    readonly property var selectedDevice: Tools.getBindingData(model, selectionModel.currentIndex)
    // Shift and Ctrl add rows to the selection; the meters among them can be worked on together.
    readonly property int selectedMeterCount: selectedMeters().length

    signal deviceSelected(var device)
    signal removeRequested(var device)
    signal confirmRemoveRequested(var device)
    signal rescanRequested()
    signal refreshRequested()
    signal testRequested()
    signal addGatewayRequested()
    signal batchRequested(string action, string labelKey)

    // The meters among the selected rows, in tree order.
    function selectedMeters() {
        var meters = []
        var indexes = selectionModel.selectedIndexes
        for (var i = 0; i < indexes.length; ++i) {
            var device = Tools.getBindingData(model, indexes[i])
            if (Tools.isMeter(device) && meters.indexOf(device) < 0)
                meters.push(device)
        }
        return meters
    }

    // What a name cell tells on hovering: the name and the meter's identity, which a long or
    // renamed name hides.
    function identityText(device) {
        if (!device)
            return ""
        var lines = [device.name]
        if (device.name !== device.id)
            lines.push(device.id)
        lines.push(device.secondaryId)
        return lines.join("\n")
    }

    // Text of one cell.
    function cellText(device, column) {
        if (!device)
            return ""
        if (column === 0)
            return device.name
        if (column === 1)
            return device.manufacturer
        if (column === 2)
            return device.version
        if (!Tools.isMeter(device))
            return ""
        switch (column) {
        case 3: return device.signalStrength
        case 4: return Tools.ageKnown(device) ? device.age : ""
        case 5: return Tools.slotIsValid(device.radioScanListSlot) ? Tools.checkMark : Tools.cross
        case 6: return Tools.slotIsValid(device.whiteListSlot) ? Tools.checkMark : Tools.cross
        case 7: return Tools.keyStatusSymbol(device.keyStatus)
        case 8: return Tools.dataStatusSymbol(device.dataStatus)
        }
        return ""
    }

    // Opens or closes each gateway row as its `expanded` says.
    function restoreExpanded() {
        if (!model)
            return
        var rows = model.rowCount()
        for (var row = 0; row < rows; ++row) {
            var index = model.index(row, 0)
            var gateway = Tools.getBindingData(model, index)
            if (!gateway)
                continue
            if (gateway.expanded && !isExpanded(index))
                expand(index)
            else if (!gateway.expanded && isExpanded(index))
                collapse(index)
        }
    }

    function setAllExpanded(open) {
        if (!model)
            return
        for (var row = 0; row < model.rowCount(); ++row) {
            var index = model.index(row, 0)
            if (open)
                expand(index)
            else
                collapse(index)
        }
    }

    function indexOfDevice(device) {
        if (!model || !device)
            return null
        for (var row = 0; row < model.rowCount(); ++row) {
            var index = model.index(row, 0)
            if (Tools.getBindingData(model, index) === device)
                return index
            var meters = model.rowCount(index)
            for (var child = 0; child < meters; ++child) {
                var meterIndex = model.index(child, 0, index)
                if (Tools.getBindingData(model, meterIndex) === device)
                    return meterIndex
            }
        }
        return null
    }

    // Where a row stands in the view's list of shown rows, or -1. A meter of a closed gateway
    // has no place until the gateway is opened.
    function viewRowOf(index) {
        if (!model || !index || !index.valid)
            return -1
        var meterRow = index.parent.valid ? index.row : -1
        var gatewayRow = index.parent.valid ? index.parent.row : index.row
        var row = 0
        for (var g = 0; g < gatewayRow; ++g) {
            var before = model.index(g, 0)
            row += 1 + (isExpanded(before) ? model.rowCount(before) : 0)
        }
        if (meterRow < 0)
            return row
        return isExpanded(index.parent) ? row + 1 + meterRow : -1
    }

    // Scrolls the selected row into view: a device chosen elsewhere, or kept through a filter
    // change, must not be left out of sight. A newly chosen meter also opens its gateway; one
    // the user has closed since stays closed.
    function revealCurrent() {
        revealIndex(false)
    }
    function revealNewCurrent() {
        revealIndex(true)
    }
    function revealIndex(openGateway) {
        var index = selectionModel.currentIndex
        if (!index || !index.valid)
            return
        if (openGateway && index.parent.valid && !isExpanded(index.parent))
            expand(index.parent)
        var row = viewRowOf(index)
        if (row < 0 || row >= __listView.count)
            return
        __listView.currentIndex = row
        __listView.positionViewAtIndex(row, ListView.Contain)
    }

    // A filter that leaves fewer rows must not leave the view scrolled past them (an empty tree);
    // with no row selected, what the filter shows starts at the top.
    function keepRowsInView() {
        var view = __listView
        if (view.count === 0)
            return
        if (!selectionModel.currentIndex.valid) {
            view.positionViewAtBeginning()
            return
        }
        view.forceLayout()
        if (view.contentY > view.originY && view.contentY > view.originY + view.contentHeight - view.height)
            view.positionViewAtEnd()
    }

    // The chosen device is in the tree again: it is the selected row again.
    function reselectChosen() {
        if (chosenDevice && chosenDevice.visible && !selectionModel.currentIndex.valid)
            selectDevice(chosenDevice)
    }

    // Makes a device the selected row.
    function selectDevice(device) {
        var index = indexOfDevice(device)
        if (index)
            selectionModel.setCurrentIndex(index, ItemSelectionModel.ClearAndSelect)
    }

    function forgetDevice(device) {
        if (contextDevice === device)
            contextDevice = null
        if (chosenDevice === device)
            chosenDevice = null
        if (selectedDevice === device)
            selectionModel.clear()
    }

    function addMeterTo(gateway) {
        window.showAddressDialog(window.translate(window.language.addMeter), function(address) {
            if (gateway)
                gateway.addMeter(address)
        })
    }

    function openContextMenu(x, y) {
        var index = indexAt(x, y)
        var device = Tools.getBindingData(model, index)
        // At the click itself, also where no mouse pointer moved there (touch, tests).
        if (!device) {
            generalMenu.popup(tree, x, y)
            return
        }
        // A right-click on one of several selected meters works on all of them.
        if (Tools.isMeter(device) && selectedMeterCount > 1 && selectionModel.isSelected(index)) {
            batchMenu.popup(tree, x, y)
            return
        }
        contextDevice = device
        selectionModel.setCurrentIndex(index, ItemSelectionModel.ClearAndSelect)
        deviceSelected(device)
        if (Tools.isGateway(device))
            gatewayMenu.popup(tree, x, y)
        else if (Tools.isMeter(device))
            meterMenu.popup(tree, x, y)
    }

    model: mbus ? mbus.getGuiModel() : null
    selection: ItemSelectionModel {
        id: selectionModel
        model: tree.model
        onCurrentChanged: {
            var device = Tools.getBindingData(tree.model, current)
            var before = Tools.getBindingData(tree.model, previous)
            // The filter took the current row out of the tree and the selection moved on to a
            // neighbour by itself: the details stay with the chosen device (and say it is hidden).
            if (before && before !== device && !before.visible) {
                Qt.callLater(selectionModel.clear)
                return
            }
            if (device) {
                tree.chosenDevice = device
                tree.deviceSelected(device)
            }
            Qt.callLater(tree.revealNewCurrent)
        }
    }
    selectionMode: C1.SelectionMode.ExtendedSelection
    alternatingRowColors: false
    backgroundVisible: false
    sortIndicatorVisible: false

    onExpanded: {
        var gateway = Tools.getBindingData(model, index)
        if (Tools.isGateway(gateway))
            gateway.expanded = true
    }
    onCollapsed: {
        var gateway = Tools.getBindingData(model, index)
        if (Tools.isGateway(gateway))
            gateway.expanded = false
    }
    onDoubleClicked: {
        if (isExpanded(index))
            collapse(index)
        else
            expand(index)
    }
    onModelChanged: Qt.callLater(restoreExpanded)
    Component.onCompleted: Qt.callLater(restoreExpanded)

    Keys.onDeletePressed: {
        if (selectedDevice)
            removeRequested(selectedDevice)
    }

    Connections {
        target: tree.mbus
        ignoreUnknownSignals: true
        function onGatewaysChanged() { Qt.callLater(tree.restoreExpanded) }
    }
    Connections {
        target: tree.model
        ignoreUnknownSignals: true
        function onInvalidated() {
            Qt.callLater(tree.restoreExpanded)
            Qt.callLater(tree.keepRowsInView)
            Qt.callLater(tree.reselectChosen)
            Qt.callLater(tree.revealCurrent)
        }
        function onRowsInserted() { Qt.callLater(tree.restoreExpanded) }
        function onModelReset() { Qt.callLater(tree.restoreExpanded) }
        function onLayoutChanged() { Qt.callLater(tree.restoreExpanded) }
    }

    // Right button only; the view itself handles the left one.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: tree.openContextMenu(mouse.x, mouse.y)
    }

    style: C1Styles.TreeViewStyle {
        backgroundColor: "transparent"
        alternateBackgroundColor: "transparent"
        textColor: window.theme.text.color
        highlightedTextColor: window.theme.text.color
        frame: Rectangle {
            color: Qt.rgba(window.theme.background.color.r, window.theme.background.color.g,
                           window.theme.background.color.b, window.theme.opacity)
            border.color: window.theme.border
        }
        branchDelegate: Text {
            width: 16
            height: 16
            text: styleData.isExpanded ? "\u25BE" : "\u25B8"
            color: window.theme.text.color
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    headerDelegate: Rectangle {
        height: 26
        color: window.theme.button.color
        border.color: window.theme.border

        Text {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 2
            text: styleData.value
            color: window.theme.button.text.color
            font.pixelSize: 12
            font.bold: true
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        MouseArea {
            id: headerHover
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
        }
        TaveloToolTip {
            visible: headerHover.containsMouse
            text: {
                var column = tree.getColumn(styleData.column)
                return column ? column.toolTip : ""
            }
        }
    }

    rowDelegate: Rectangle {
        height: 24
        color: styleData.selected
               ? Qt.rgba(window.theme.tree.select.color.r, window.theme.tree.select.color.g,
                         window.theme.tree.select.color.b, window.theme.opacity)
               : "transparent"
        // Framed in the theme's highlight as well, so the selection belongs to every theme.
        border.color: window.theme.highlight
        border.width: styleData.selected ? 1 : 0
    }

    itemDelegate: Item {
        readonly property var device: styleData.value
        opacity: device && !device.matches ? 0.5 : 1

        // Only the name cell tells the identity on hovering.
        Loader {
            id: identity
            readonly property var device: parent.device
            anchors.fill: parent
            active: styleData.column === 0
            sourceComponent: MouseArea {
                hoverEnabled: true
                acceptedButtons: Qt.NoButton
                TaveloToolTip {
                    visible: parent.containsMouse && !!identity.device
                    text: tree.identityText(identity.device)
                }
            }
        }
        Text {
            anchors.fill: parent
            anchors.leftMargin: styleData.column === 0 ? 2 : 4
            text: tree.cellText(parent.device, styleData.column)
            color: window.theme.text.color
            font.pixelSize: 12
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: styleData.column >= 5 ? Text.AlignHCenter : Text.AlignLeft
        }
    }

    TreeColumn { title: " " + window.translate(window.language.treeColumnDeviceName); toolTip: window.translate(window.language.treeColumnDeviceNameTooltip); width: 100 }
    TreeColumn { title: window.translate(window.language.treeColumnManufacturer); toolTip: window.translate(window.language.treeColumnManufacturerTooltip); width: 49 }
    TreeColumn { title: window.translate(window.language.treeColumnVersion); toolTip: window.translate(window.language.treeColumnVersionTooltip); width: 49 }
    TreeColumn { title: window.translate(window.language.treeColumnRssi); toolTip: window.translate(window.language.treeColumnRssiTooltip); width: 49 }
    TreeColumn { title: window.translate(window.language.treeColumnAge); toolTip: window.translate(window.language.treeColumnAgeTooltip); width: 49 }
    TreeColumn { title: window.translate(window.language.treeColumnRsl); toolTip: window.translate(window.language.treeColumnRslTooltip); width: 48 }
    TreeColumn { title: window.translate(window.language.treeColumnWl); toolTip: window.translate(window.language.treeColumnWlTooltip); width: 48 }
    TreeColumn { title: window.translate(window.language.treeColumnKey); toolTip: window.translate(window.language.treeColumnKeyTooltip); width: 48 }
    TreeColumn { title: window.translate(window.language.treeColumnData); toolTip: window.translate(window.language.treeColumnDataTooltip); width: 48 }

    TaveloContextMenu {
        id: gatewayMenu
        objectName: "gatewayContextMenu"

        TaveloMenuItem {
            objectName: "contextRefreshItem"
            text: window.translate(window.language.refresh)
            enabled: tree.busIdle
            onTriggered: { var d = tree.contextDevice; tree.actions.run("busActivityRefresh", function() { d.refresh() }) }
        }
        TaveloMenuItem {
            objectName: "contextTestMetersItem"
            text: window.translate(window.language.contextTestMeters)
            enabled: tree.busIdle
            onTriggered: { var d = tree.contextDevice; tree.actions.run("busActivityTest", function() { d.testMeterConnections() }) }
        }
        TaveloMenuSeparator {}
        TaveloMenuItem {
            objectName: "contextAddMeterItem"
            text: window.translate(window.language.contextAddMeter)
            enabled: tree.busIdle
            onTriggered: tree.addMeterTo(tree.contextDevice)
        }
        TaveloMenuSeparator {}
        TaveloMenuItem {
            objectName: "contextWhitelistMetersItem"
            text: window.translate(window.language.contextWhitelist)
            enabled: tree.busIdle
            onTriggered: { var d = tree.contextDevice; tree.actions.run("busActivityApply", function() { d.changeWhitelistedOfMetersRemotelyTo(true) }) }
        }
        TaveloMenuItem {
            objectName: "contextUnWhitelistMetersItem"
            text: window.translate(window.language.contextUnWhitelist)
            enabled: tree.busIdle
            // Takes the filtered meters' entries off the gateway: asked first.
            onTriggered: tree.actions.deleteWhitelist(tree.contextDevice)
        }
        TaveloMenuSeparator {}
        TaveloContextMenu {
            objectName: "contextAdvancedMenu"
            title: window.translate(window.language.contextMenuAdvanced)

            TaveloMenuItem {
                objectName: "contextRefreshRslItem"
                text: window.translate(window.language.contextMenuRefreshRsl)
                enabled: tree.busIdle
                onTriggered: { var d = tree.contextDevice; tree.actions.run("busActivityRefresh", function() { d.refreshMeterList() }) }
            }
            TaveloMenuItem {
                objectName: "contextRefreshWhitelistItem"
                text: window.translate(window.language.contextMenuRefreshWhitelist)
                enabled: tree.busIdle
                onTriggered: { var d = tree.contextDevice; tree.actions.run("busActivityRefresh", function() { d.refreshWhiteList() }) }
            }
            TaveloMenuSeparator {}
            TaveloMenuItem {
                objectName: "contextDeleteRslItem"
                text: window.translate(window.language.contextMenuDeleteRsl)
                enabled: tree.busIdle
                onTriggered: tree.actions.deleteRadioScanList(tree.contextDevice)
            }
            TaveloMenuItem {
                objectName: "contextDeleteWhitelistItem"
                text: window.translate(window.language.contextMenuDeleteWhitelist)
                enabled: tree.busIdle
                onTriggered: tree.actions.deleteWhitelist(tree.contextDevice)
            }
            TaveloMenuItem {
                objectName: "contextDeleteAllMetersItem"
                text: window.translate(window.language.detailsGatewayCommandsDeleteAllMeters)
                enabled: tree.busIdle
                onTriggered: tree.actions.deleteAllMeters(tree.contextDevice)
            }
        }
        TaveloMenuSeparator {}
        TaveloMenuItem {
            objectName: "contextRemoveItem"
            text: window.translate(window.language.contextRemove)
            enabled: tree.busIdle
            onTriggered: tree.confirmRemoveRequested(tree.contextDevice)
        }
    }

    TaveloContextMenu {
        id: meterMenu
        objectName: "meterContextMenu"

        TaveloMenuItem {
            objectName: "contextTestMeterItem"
            text: window.translate(window.language.contextTestMeter)
            enabled: tree.busIdle
            onTriggered: { var d = tree.contextDevice; tree.actions.run("busActivityTest", function() { d.testConnection() }) }
        }
        TaveloMenuSeparator {}
        TaveloMenuItem {
            objectName: "contextWhitelistItem"
            text: window.translate(window.language.contextWhitelist)
            enabled: tree.busIdle
            onTriggered: { var d = tree.contextDevice; tree.actions.run("busActivityApply", function() { d.changeWhitelistedRemotelyTo(true) }) }
        }
        TaveloMenuItem {
            objectName: "contextUnWhitelistItem"
            text: window.translate(window.language.contextUnWhitelist)
            enabled: tree.busIdle
            onTriggered: { var d = tree.contextDevice; tree.actions.run("busActivityApply", function() { d.changeWhitelistedRemotelyTo(false) }) }
        }
    }

    TaveloContextMenu {
        id: batchMenu
        objectName: "batchContextMenu"
        width: 360

        TaveloMenuItem {
            objectName: "batchTestItem"
            text: window.translate(window.language.batchTest).arg(tree.selectedMeterCount)
            enabled: tree.busIdle
            onTriggered: tree.batchRequested("test", "batchTest")
        }
        TaveloMenuSeparator {}
        TaveloMenuItem {
            objectName: "batchWhitelistItem"
            text: window.translate(window.language.batchWhitelist).arg(tree.selectedMeterCount)
            enabled: tree.busIdle
            onTriggered: tree.batchRequested("whitelist", "batchWhitelist")
        }
        TaveloMenuItem {
            objectName: "batchUnwhitelistItem"
            text: window.translate(window.language.batchUnwhitelist).arg(tree.selectedMeterCount)
            enabled: tree.busIdle
            onTriggered: tree.batchRequested("unwhitelist", "batchUnwhitelist")
        }
        TaveloMenuItem {
            objectName: "batchSetKeyItem"
            text: window.translate(window.language.batchSetKey).arg(tree.selectedMeterCount)
            enabled: tree.busIdle
            onTriggered: tree.batchRequested("setKey", "batchSetKey")
        }
    }

    TaveloContextMenu {
        id: generalMenu
        objectName: "generalContextMenu"

        TaveloMenuItem {
            objectName: "generalRescanItem"
            text: window.translate(window.language.treeRescan)
            enabled: tree.busIdle
            onTriggered: tree.rescanRequested()
        }
        TaveloMenuSeparator {}
        TaveloMenuItem {
            objectName: "generalRefreshItem"
            text: window.translate(window.language.refreshGateways)
            enabled: tree.busIdle
            onTriggered: tree.refreshRequested()
        }
        TaveloMenuItem {
            objectName: "generalTestMetersItem"
            text: window.translate(window.language.contextTestMeters)
            enabled: tree.busIdle
            onTriggered: tree.testRequested()
        }
        TaveloMenuSeparator {}
        TaveloMenuItem {
            objectName: "generalAddGatewayItem"
            text: window.translate(window.language.contextAddGateway)
            enabled: tree.busIdle
            onTriggered: tree.addGatewayRequested()
        }
        TaveloMenuSeparator {}
        TaveloMenuItem {
            objectName: "generalExpandAllItem"
            text: window.translate(window.language.contextExpandAll)
            enabled: tree.busIdle
            onTriggered: tree.setAllExpanded(true)
        }
        TaveloMenuItem {
            objectName: "generalCollapseAllItem"
            text: window.translate(window.language.contextCollapseAll)
            enabled: tree.busIdle
            onTriggered: tree.setAllExpanded(false)
        }
    }
}
