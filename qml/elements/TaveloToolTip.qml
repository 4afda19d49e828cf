import QtQuick 2.15
import QtQuick.Controls 2.15

ToolTip {
    id: control
    delay: 300
    contentItem: Text {
        text: control.text
        font: control.font
        wrapMode: Text.Wrap
        color: window.theme.text.color
    }
    background: Rectangle {
        color: window.theme.background.color
        border.color: window.theme.border
    }
}
