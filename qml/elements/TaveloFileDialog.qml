import QtQuick 2.15
import Qt.labs.platform 1.1 as Platform
import "../other/Tools.js" as Tools

// The platform's file dialog, starting in the documents folder. Hands on the chosen file as a
// local path, together with the one-shot handler it was opened with (or null): the action
// calls that handler once it has succeeded.
Platform.FileDialog {
    id: dialog
    property var oneShotAccepted: null
    signal pathChosen(string path, var then)

    folder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.DocumentsLocation)

    function openWith(handler) {
        oneShotAccepted = handler === undefined ? null : handler
        open()
    }

    onAccepted: {
        var handler = oneShotAccepted
        oneShotAccepted = null
        pathChosen(Tools.fileUrlToPath(file), handler)
    }
    onRejected: oneShotAccepted = null
}
