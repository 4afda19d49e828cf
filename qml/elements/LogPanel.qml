import QtQuick 2.15
import QtQuick.Controls 2.15

// The newest log lines. The view follows new lines while it shows the newest one; once the user
// scrolls up it stays where it is until they scroll back down.
TaveloGlassBox {
    id: panel
    property var model: null

    padding: 2

    ListView {
        id: lines
        objectName: "logView"
        property bool followNewest: true

        anchors.fill: parent
        clip: true
        model: panel.model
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
    }

    Connections {
        target: panel.model
        function onRowsInserted() { Qt.callLater(lines.showNewest) }
    }
}
