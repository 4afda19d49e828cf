import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Tavelo.Backend 1.0

// The newest log lines: what the program tells its users, and with "Details" also the debug
// lines meant for developers. The view follows new lines while it shows the newest one; once
// the user scrolls up it stays where it is until they scroll back down.
TaveloGlassBox {
    id: panel
    // Every line, and the lines without the debug ones.
    property var model: null
    property var userModel: null
    readonly property var shownModel: detailsSwitch.checked ? model : userModel

    // The lines shown, one per line, for the clipboard.
    function shownText() {
        var lines = []
        var rows = shownModel ? shownModel.rowCount() : 0
        for (var row = 0; row < rows; ++row)
            lines.push(shownModel.data(shownModel.index(row, 0)))
        return lines
    }

    function copyShown() {
        var lines = shownText()
        BackendService.copyToClipboard(lines.join("\n"))
        window.showText(window.translate(window.language.logCopied).arg(lines.length))
    }

    padding: 2

    RowLayout {
        anchors.fill: parent
        spacing: 4

        ListView {
            id: lines
            objectName: "logView"
            property bool followNewest: true

            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: panel.shownModel
            delegate: Text {
                width: lines.width
                text: model.display
                font.family: "monospace"
                font.pixelSize: 11
                color: window.theme.text.color
                elide: Text.ElideRight
            }
            ScrollBar.vertical: ScrollBar {}

            function showNewest() {
                if (followNewest && panel.visible)
                    positionViewAtEnd()
            }
            onMovementEnded: followNewest = atYEnd
            onVisibleChanged: if (visible) { followNewest = true; Qt.callLater(showNewest) }
            onHeightChanged: Qt.callLater(showNewest)
            // Another set of lines opens at its newest line too.
            onModelChanged: { followNewest = true; Qt.callLater(showNewest) }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: false
            Layout.preferredWidth: 110
            spacing: 2

            TaveloCheckBox {
                id: detailsSwitch
                objectName: "logDetailsSwitch"
                text: window.translate(window.language.logDetails)
                font.pixelSize: 11
                TaveloToolTip {
                    visible: detailsSwitch.hovered
                    text: window.translate(window.language.logDetailsTooltip)
                }
            }
            TaveloButton {
                objectName: "logCopyButton"
                text: window.translate(window.language.copy)
                toolTipText: window.translate(window.language.logCopyTooltip)
                implicitHeight: 26
                font.pixelSize: 11
                Layout.preferredWidth: 110
                onClicked: panel.copyShown()
            }
        }
    }

    Connections {
        target: panel.shownModel
        function onRowsInserted() { Qt.callLater(lines.showNewest) }
    }
}
