import QtQuick 2.15
import QtQuick.Controls 2.15

// A button of the menu bar; opens its menu below itself.
ToolButton {
    id: control
    property TaveloMenu menu: null

    hoverEnabled: true
    onClicked: if (menu) menu.popup(control, 0, control.height)

    contentItem: Text {
        text: control.text
        font: control.font
        color: window.theme.text.color
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitWidth: 40
        implicitHeight: 30
        color: control.down || (control.menu && control.menu.visible) ? window.theme.menu.hovered
             : control.hovered ? Qt.rgba(window.theme.menu.hovered.r, window.theme.menu.hovered.g, window.theme.menu.hovered.b, 0.5)
             : "transparent"
    }
}
