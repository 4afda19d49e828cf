import QtQuick 2.15
import Qt.labs.platform 1.1 as Platform
import "../other/Tools.js" as Tools

// The platform's file dialog, starting in the documents folder. Hands on the chosen file as a
// local path; a one-shot handler, if set, runs after the dialog's own action and is then cleared.
Platform.FileDialog {
    id: dialog
    property var oneShotAccepted: null
    signal pathChosen(string path)

    folder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.DocumentsLocation)

    function openWith(handler) {
        oneShotAccepted = handler === undefined ? null : handler
        open()
    }

    onAccepted: {
        pathChosen(Tools.fileUrlToPath(file))
        var handler = oneShotAccepted
        oneShotAccepted = null
        if (handler)
            handler()
    }
    onRejected: oneShotAccepted = null
}
