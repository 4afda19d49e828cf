import QtQuick 2.15
import QtQuick.Controls 2.15

// Check box whose indicator shows unapplied changes in the dirty colour and is grey when disabled.
CheckBox {
    id: control
    property bool dirty: false

    indicator: Rectangle {
        implicitWidth: 22
        implicitHeight: 22
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: 2
        color: !control.enabled ? window.theme.readOnly.color
             : control.dirty ? window.theme.dirty
             : window.theme.background.color
        border.color: control.visualFocus ? window.theme.highlight : window.theme.border
        border.width: control.visualFocus || (control.dirty && control.enabled) ? 2 : 1

        Text {
            anchors.centerIn: parent
            visible: control.checkState !== Qt.Unchecked
            text: control.checkState === Qt.PartiallyChecked ? "\u2013" : "\u2713"
            color: window.theme.text.color
            font.pixelSize: 16
            font.bold: true
        }
    }

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: window.theme.text.color
        opacity: control.enabled ? 1 : 0.6
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }
}
