import QtQuick 2.15
import QtQuick.Controls 2.15

// Drop-down menu in the theme's button colours.
Menu {
    id: control
    property int itemHeight: 30

    delegate: TaveloMenuItem {}

    background: Rectangle {
        implicitWidth: 220
        color: window.theme.button.color
        border.color: window.theme.menu.border
    }
}
