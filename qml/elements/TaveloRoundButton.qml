import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15

RoundButton {
    id: control
    property string toolTipText: ""

    hoverEnabled: true

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.down ? window.theme.button.text.highlight : window.theme.button.text.color
        opacity: control.enabled ? 1 : 0.4
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        implicitWidth: 30
        implicitHeight: 30
        radius: control.radius
        color: control.down ? window.theme.button.highlight : window.theme.button.color
        border.color: control.down || control.visualFocus ? window.theme.highlight : window.theme.border
        border.width: control.down || control.visualFocus ? 2 : 1
    }

    TaveloToolTip {
        // A control in a dialog that closes under the mouse is still hovered, but in no window.
        visible: control.hovered && control.toolTipText !== "" && control.Window.window !== null
        text: control.toolTipText
    }
}
