import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15

TabButton {
    id: control
    property string toolTipText: ""

    hoverEnabled: true

    contentItem: Text {
        text: control.text
        font: control.font
        // On the highlight colour, as selected text is.
        color: control.checked ? window.theme.selectionText : window.theme.button.text.color
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: 32
        color: control.checked ? window.theme.highlight : window.theme.button.color
        border.color: window.theme.border
    }

    TaveloToolTip {
        // A control in a dialog that closes under the mouse is still hovered, but in no window.
        visible: control.hovered && control.toolTipText !== "" && control.Window.window !== null
        text: control.toolTipText
    }
}
