import QtQuick 2.15
import QtQuick.Controls 2.15

// The newest log lines, scrolled to the end whenever a line arrives.
TaveloGlassBox {
    id: panel
    property var model: null

    padding: 2

    ListView {
        id: lines
        objectName: "logView"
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
        onCountChanged: Qt.callLater(positionViewAtEnd)
        ScrollBar.vertical: ScrollBar {}
    }

    // The log model is reset for every line, which keeps the count once it is full.
    Connections {
        target: panel.model
        function onModelReset() { Qt.callLater(lines.positionViewAtEnd) }
    }
}
