import QtQuick 2.15
import QtQuick.Layouts 1.15
import Tavelo.Backend 1.0
import "../elements"
import "../other/Tools.js" as Tools

// Chooses the serial port (from the system's list, or typed) and the baud rate of the channel.
Item {
    id: page
    readonly property string pageName: "serial"
    property var mbus: null
    property string device: ""
    property int baudrate: 2400
    property var ports: []
    readonly property bool manual: modeSwitch.checked
    readonly property var baudRates: [300, 2400, 9600]
    // Why the last "next" stayed on the page: a text key taking the port as %1; "" when none.
    property string problem: ""
    property string problemPort: ""

    function portLabel(entry) {
        if (!entry.device || !entry.description)
            return ""
        return entry.device + " (" + entry.description + ")"
    }

    // Copies the entries: the backend deletes them on its next listing.
    function reloadPorts() {
        var listed = BackendService.getSerialList()
        var copied = []
        for (var i = 0; i < listed.length; ++i)
            copied.push({ device: listed[i].device, description: listed[i].description })
        ports = copied
        var saved = mbus ? mbus.port : ""
        var chosen = 0
        for (var j = 0; j < copied.length; ++j) {
            if (copied[j].device === saved) {
                chosen = j
                break
            }
        }
        portBox.currentIndex = copied.length > 0 ? chosen : -1
        updateDevice()
    }

    function updateDevice() {
        // The switch itself: `manual` may not have followed it yet inside its change handler.
        if (modeSwitch.checked)
            device = manualField.text
        else
            device = portBox.currentIndex >= 0 && portBox.currentIndex < ports.length ? ports[portBox.currentIndex].device : ""
        problem = ""
    }

    function isListed(port) {
        for (var i = 0; i < ports.length; ++i) {
            if (ports[i].device === port)
                return true
        }
        return false
    }

    // The connect step of the "next" button: true when the bus is open; otherwise the page
    // says why under the port.
    function connectBus() {
        if (device.trim() === "") {
            console.log("the port is empty")
            problem = !manual && ports.length === 0 ? "serialNoPortListed" : "serialPortEmpty"
            return false
        }
        mbus.port = device
        mbus.baud = baudrate
        if (mbus.connect() !== 0) {
            console.log("connecting mbus failed")
            problemPort = device
            problem = mbus.connectError !== "" ? mbus.connectError : "connectErrorOther"
            return false
        }
        problem = ""
        return true
    }

    Component.onCompleted: {
        var saved = mbus ? mbus.port : ""
        manualField.text = saved
        var index = baudRates.indexOf(mbus ? mbus.baud : 0)
        // A channel without a rate of its own starts with the one chosen in the settings.
        baudBox.currentIndex = index < 0 ? baudRates.indexOf(BackendService.preferences.defaultBaud) : index
        baudrate = baudRates[baudBox.currentIndex]
        reloadPorts()
        // A port the system does not list (a simulated line, a network converter, a converter
        // unplugged for now) was typed: the channel opens on it again, in manual mode.
        modeSwitch.checked = saved.trim() !== "" && !isListed(saved)
        updateDevice()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: window.theme.spacing.vertical

        Text {
            objectName: "serialHeading"
            text: window.translate(window.language.serialSelectHeader)
            font.pixelSize: 20
            color: window.theme.text.color
        }
        TaveloSeparator { Layout.fillWidth: true }

        TaveloGlassBox {
            Layout.preferredWidth: 560
            ColumnLayout {
                anchors.fill: parent
                spacing: window.theme.spacing.vertical

                RowLayout {
                    LabeledSwitch {
                        id: modeSwitch
                        objectName: "serialModeSwitch"
                        leftText: window.translate(window.language.switchAuto)
                        rightText: window.translate(window.language.switchManual)
                        onCheckedChanged: page.updateDevice()
                    }
                    Item { Layout.fillWidth: true }
                    TaveloButton {
                        objectName: "serialRefreshButton"
                        text: window.translate(window.language.refresh)
                        toolTipText: window.translate(window.language.tooltipSerialSelectPageRefreshSerial)
                        enabled: !page.manual
                        onClicked: page.reloadPorts()
                    }
                }
                TaveloControlLine {
                    label: window.translate(window.language.device)
                    helpText: window.translate(window.language.deviceTooltip)
                    Layout.fillWidth: true

                    Item {
                        implicitHeight: portBox.implicitHeight
                        TaveloComboBox {
                            id: portBox
                            objectName: "serialPortBox"
                            anchors.fill: parent
                            visible: !page.manual
                            model: page.ports.map(page.portLabel)
                            onActivated: page.updateDevice()
                        }
                        TaveloTextField {
                            id: manualField
                            objectName: "serialManualField"
                            anchors.fill: parent
                            visible: page.manual
                            font.family: "monospace"
                            onTextEdited: page.updateDevice()
                        }
                    }
                }
                InputHint {
                    objectName: "serialProblemText"
                    visible: page.problem !== ""
                    text: page.problem !== "" ? Tools.noticeText(window.translateKey, [page.problem], [page.problemPort]) : ""
                }
                TaveloControlLine {
                    label: window.translate(window.language.baudrate)
                    helpText: window.translate(window.language.baudrateTooltip)
                    Layout.fillWidth: true

                    TaveloComboBox {
                        id: baudBox
                        objectName: "serialBaudBox"
                        model: page.baudRates
                        onActivated: page.baudrate = page.baudRates[currentIndex]
                    }
                }
            }
        }
        Item { Layout.fillHeight: true }
    }
}
