import QtQuick 2.15
import QtQuick.Controls 2.15

RadioButton {
    id: control

    indicator: Rectangle {
        implicitWidth: 20
        implicitHeight: 20
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: 10
        color: window.theme.background.color
        border.color: control.visualFocus ? window.theme.highlight : window.theme.border
        border.width: control.visualFocus ? 2 : 1

        Rectangle {
            anchors.centerIn: parent
            width: 10
            height: 10
            radius: 5
            visible: control.checked
            color: window.theme.highlight
        }
    }

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: window.theme.text.color
        verticalAlignment: Text.AlignVCenter
    }
}
