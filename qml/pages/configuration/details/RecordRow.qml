import QtQuick 2.15
import QtQuick.Layouts 1.15

// One line of the record table.
RowLayout {
    id: row
    property string quantity
    property string value
    property string storage
    property string tariff
    property bool header: false

    Layout.fillWidth: true
    spacing: 6

    Text {
        text: row.quantity
        Layout.fillWidth: true
        Layout.preferredWidth: 3
        wrapMode: Text.Wrap
        font.bold: row.header
        font.pixelSize: 12
        color: window.theme.text.color
    }
    Text {
        text: row.value
        Layout.fillWidth: true
        Layout.preferredWidth: 2
        wrapMode: Text.WrapAnywhere
        font.bold: row.header
        font.pixelSize: 12
        font.family: row.header ? Qt.application.font.family : "monospace"
        color: window.theme.text.color
    }
    Text {
        text: row.storage
        Layout.preferredWidth: 60
        horizontalAlignment: Text.AlignRight
        font.bold: row.header
        font.pixelSize: 12
        elide: Text.ElideRight
        color: window.theme.text.color
    }
    Text {
        text: row.tariff
        Layout.preferredWidth: 50
        horizontalAlignment: Text.AlignRight
        font.bold: row.header
        font.pixelSize: 12
        elide: Text.ElideRight
        color: window.theme.text.color
    }
}
