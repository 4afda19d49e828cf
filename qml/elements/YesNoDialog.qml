import QtQuick 2.15
import QtQuick.Layouts 1.15

TaveloWarnDialog {
    id: dialog
    property var onAccept: null

    width: Math.min(400, window.width - 40)

    TaveloButton {
        objectName: "yesNoCancelButton"
        text: window.translate(window.language.cancel)
        onClicked: dialog.close()
    }
    Item { Layout.fillWidth: true }
    TaveloButton {
        objectName: "yesNoAcceptButton"
        text: window.translate(window.language.accept)
        onClicked: {
            dialog.close()
            if (dialog.onAccept)
                dialog.onAccept()
        }
    }
}
