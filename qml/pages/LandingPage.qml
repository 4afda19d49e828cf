import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../elements"

// The channels of the open project, as cards.
Item {
    id: page
    readonly property string pageName: "landing"
    property var channels: null

    signal openChannel(var project)
    signal removeChannel(var project)

    ColumnLayout {
        anchors.fill: parent
        spacing: window.theme.spacing.vertical

        Text {
            objectName: "landingHeading"
            text: window.translate(window.language.configurations)
            font.pixelSize: 20
            color: window.theme.text.color
        }
        TaveloSeparator { Layout.fillWidth: true }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Text {
                objectName: "noChannelText"
                anchors.centerIn: parent
                visible: cards.count === 0
                opacity: 0.5
                text: window.translate(window.language.noChannel)
                color: window.theme.text.color
                font.pixelSize: 16
            }

            GridView {
                id: cards
                objectName: "channelGrid"
                anchors.fill: parent
                clip: true
                cellWidth: 250
                cellHeight: 180
                model: page.channels
                ScrollBar.vertical: ScrollBar {}

                delegate: Item {
                    width: cards.cellWidth
                    height: cards.cellHeight
                    ChannelCard {
                        objectName: "channelCard" + index
                        anchors.fill: parent
                        anchors.margins: 5
                        project: model.binding
                        onOpenRequested: page.openChannel(project)
                        onRemoveRequested: page.removeChannel(project)
                    }
                }
            }
        }
    }
}
