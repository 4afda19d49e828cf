import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15

// Text field whose background tells read-only (grey) and unapplied changes (dirty colour).
TextField {
    id: control
    property bool dirty: false
    // Input that is not taken as it stands: framed in red.
    property bool invalid: false
    property string toolTipText: ""

    hoverEnabled: true
    color: window.theme.text.color
    selectionColor: window.theme.selection
    selectedTextColor: window.theme.selectionText
    placeholderTextColor: Qt.rgba(window.theme.text.color.r, window.theme.text.color.g, window.theme.text.color.b, 0.5)
    selectByMouse: true

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 36
        color: control.readOnly ? window.theme.readOnly.color
             : control.dirty ? window.theme.dirty
             : window.theme.background.color
        border.color: control.invalid ? (window.theme.name === "Terminal" ? "#ff6060" : "#c00000")
                    : control.activeFocus ? window.theme.highlight : window.theme.border
        // A dirty field is also framed more strongly: Terminal's dirty colour is close to black.
        border.width: control.activeFocus || control.invalid || control.dirty ? 2 : 1
    }

    TaveloToolTip {
        // A control in a dialog that closes under the mouse is still hovered, but in no window.
        visible: control.hovered && control.toolTipText !== "" && control.Window.window !== null
        text: control.toolTipText
    }
}
