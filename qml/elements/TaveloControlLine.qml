import QtQuick 2.15
import QtQuick.Layouts 1.15

// One row of a form: a fixed-width label, the control (which gets the row's free width), and a
// help button.
RowLayout {
    id: line
    property string label
    property string helpText
    property int labelWidth: 75
    property bool showHelp: true
    // Proportional by default: short labels such as "Pri. Addr." fit the 75 pixels only so.
    property bool monospaceLabel: false
    default property alias control: holder.data

    spacing: 8

    Text {
        text: line.label
        font.family: line.monospaceLabel ? "monospace" : Qt.application.font.family
        font.pixelSize: line.monospaceLabel ? 13 : 12
        color: window.theme.text.color
        // A long label (German ones are) takes a second line rather than being cut.
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        Layout.preferredWidth: line.labelWidth
        Layout.maximumWidth: line.labelWidth
        Layout.alignment: Qt.AlignVCenter
    }
    Item {
        id: holder
        Layout.fillWidth: true
        implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
        implicitWidth: children.length > 0 ? children[0].implicitWidth : 0

        Binding {
            target: holder.children.length > 0 ? holder.children[0] : null
            property: "width"
            value: holder.width
            when: holder.children.length > 0
        }
    }
    TaveloHelp {
        visible: line.showHelp
        helpText: line.helpText
        Layout.alignment: Qt.AlignVCenter
    }
}
