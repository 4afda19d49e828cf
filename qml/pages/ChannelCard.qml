import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../elements"

// One channel of the project: editable name and description, how many devices it holds, and
// buttons to remove or open it.
TaveloGlassBox {
    id: card
    property var project: null
    property int gatewayCount: 0
    // Distinct meters; entries count a meter once per gateway that lists it.
    property int meterCount: 0
    property int entryCount: 0

    signal removeRequested()
    signal openRequested()

    function recount() {
        gatewayCount = project ? project.countGateways() : 0
        meterCount = project ? project.countDistinctMeters() : 0
        entryCount = project ? project.countMeters() : 0
    }

    padding: 8
    Component.onCompleted: recount()
    onProjectChanged: recount()

    Connections {
        target: card.project ? card.project.mbus : null
        function onGatewaysChanged() { card.recount() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 4

        TaveloEditableHeader {
            objectName: "channelName"
            value: card.project ? card.project.name : ""
            placeholderText: window.translate(window.language.emptyConfigurationName)
            font.pixelSize: 16
            font.bold: true
            Layout.fillWidth: true
            onCommitted: if (card.project) card.project.name = text
        }
        TaveloEditableHeader {
            objectName: "channelDescription"
            value: card.project ? card.project.description : ""
            placeholderText: window.translate(window.language.emptyDescription)
            font.italic: true
            wrapMode: TextEdit.Wrap
            clip: true
            Layout.fillWidth: true
            Layout.fillHeight: true
            onCommitted: if (card.project) card.project.description = text
        }
        Text {
            objectName: "channelCounts"
            readonly property string entriesText: window.translate(window.language.channelCountsTooltip)
                                                  .arg(card.meterCount).arg(card.entryCount)
            // Not translated: these are the device classes' own names.
            text: card.gatewayCount + " " + (card.gatewayCount === 1 ? "Gateway" : "Gateways") + ", "
                  + card.meterCount + " " + (card.meterCount === 1 ? "Meter" : "Meters")
            color: window.theme.text.color
            font.pixelSize: 12
            Layout.fillWidth: true
            elide: Text.ElideRight

            MouseArea {
                id: countsHover
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.NoButton
            }
            TaveloToolTip {
                visible: countsHover.containsMouse
                text: parent.entriesText
            }
        }
        RowLayout {
            Layout.fillWidth: true
            TaveloButton {
                objectName: "channelRemoveButton"
                text: window.translate(window.language.remove)
                toolTipText: window.translate(window.language.tooltipLandingPageChannelDelete)
                implicitWidth: 90
                // A card outlives its channel for a moment once the channel is removed.
                enabled: card.project !== null
                onClicked: card.removeRequested()
            }
            Item { Layout.fillWidth: true }
            TaveloButton {
                objectName: "channelOpenButton"
                text: window.translate(window.language.open)
                toolTipText: window.translate(window.language.tooltipLandingPageChannelOpen)
                implicitWidth: 90
                enabled: card.project !== null
                onClicked: card.openRequested()
            }
        }
    }
}
