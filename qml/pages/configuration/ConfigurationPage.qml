import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../../elements"

// Works with the devices of the connected bus.
Item {
    id: page
    readonly property string pageName: "configuration"
    property var mbus: null

    ColumnLayout {
        anchors.fill: parent
        spacing: window.theme.spacing.vertical

        Text {
            objectName: "configurationHeading"
            text: window.translate(window.language.configurationPageHeader)
            font.pixelSize: 20
            color: window.theme.text.color
        }
        TaveloSeparator { Layout.fillWidth: true }
        Item { Layout.fillHeight: true }
    }
}
