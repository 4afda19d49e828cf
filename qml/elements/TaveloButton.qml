import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15

// Push button in the theme's button colours, with an optional tool tip.
Button {
    id: control
    property string toolTipText: ""
    readonly property bool lit: control.down || control.checked

    hoverEnabled: true
    // A hidden button keeps its keyboard focus in Qt 5 (or gets it back once enabled) and would
    // still be pressed by Space: the Next of a page already left, the Exit of a page not shown.
    onVisibleChanged: if (!visible) focus = false

    contentItem: Text {
        text: control.text
        font: control.font
        // Disabled: dark text on the read-only colour in every theme, never dark on dark.
        color: !control.enabled ? window.theme.text.color
               : control.lit ? window.theme.button.text.highlight : window.theme.button.text.color
        opacity: control.enabled ? 1 : 0.55
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 100
        implicitHeight: 36
        radius: 2
        color: !control.enabled ? window.theme.readOnly.color
               : control.lit ? window.theme.button.highlight : window.theme.button.color
        border.color: control.lit || control.visualFocus ? window.theme.highlight : window.theme.border
        border.width: control.lit || control.visualFocus ? 2 : 1
    }

    TaveloToolTip {
        // A control in a dialog that closes under the mouse is still hovered, but in no window.
        visible: control.hovered && control.toolTipText !== "" && control.Window.window !== null
        text: control.toolTipText
    }
}
