import QtQuick 2.15
import QtQuick.Controls 2.15

// The newest log lines, scrolled to the end whenever lines arrive.
TaveloGlassBox {
    id: panel
    property var model: null
    // What the view shows: the model's lines when last read. The model is reset for every line,
    // and a burst of thousands (a key file of nothing but bad lines) rebuilt the view as often,
    // shown or not, holding the window up for seconds; the lines are read at most ten times a
    // second, and only while the panel is shown.
    property var shownLines: []

    function readLines() {
        var read = []
        var count = panel.model ? panel.model.rowCount() : 0
        for (var row = 0; row < count; ++row)
            read.push(panel.model.data(panel.model.index(row, 0)))
        shownLines = read
        Qt.callLater(lines.positionViewAtEnd)
    }

    padding: 2
    onVisibleChanged: if (visible) readLines()

    Timer {
        id: reread
        interval: 100
        onTriggered: panel.readLines()
    }

    Connections {
        target: panel.model
        function onModelReset() {
            if (panel.visible && !reread.running)
                reread.start()
        }
    }

    ListView {
        id: lines
        objectName: "logView"
        anchors.fill: parent
        clip: true
        model: panel.shownLines
        delegate: Text {
            width: lines.width
            text: modelData
            font.family: "monospace"
            font.pixelSize: 11
            color: window.theme.text.color
            elide: Text.ElideRight
        }
        ScrollBar.vertical: ScrollBar {}
    }
}
