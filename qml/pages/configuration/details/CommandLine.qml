import QtQuick 2.15
import QtQuick.Layouts 1.15

// A labelled row of command buttons.
RowLayout {
    id: line
    property string label
    default property alias buttons: holder.data

    Layout.fillWidth: true
    spacing: 8

    Text {
        text: line.label
        color: window.theme.text.color
        font.family: "monospace"
        font.pixelSize: 13
        elide: Text.ElideRight
        Layout.preferredWidth: 160
    }
    Row {
        id: holder
        spacing: 8
    }
    Item { Layout.fillWidth: true }
}
