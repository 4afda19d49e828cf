import QtQuick 2.15
import QtQuick.Controls 2.15

Switch {
    id: control

    indicator: Rectangle {
        implicitWidth: 44
        implicitHeight: 22
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: 11
        color: control.checked ? window.theme.highlight : window.theme.readOnly.color
        border.color: window.theme.border

        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            y: 2
            width: 18
            height: 18
            radius: 9
            color: window.theme.background.color
            border.color: window.theme.border
            Behavior on x { NumberAnimation { duration: 100 } }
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
