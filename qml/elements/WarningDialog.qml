import QtQuick 2.15
import QtQuick.Layouts 1.15

// A question with "Cancel" and one accept button.
TaveloWarnDialog {
    id: dialog
    property string acceptText
    property var onAccept: null

    width: 250

    TaveloButton {
        objectName: "warningCancelButton"
        text: window.translate(window.language.cancel)
        onClicked: dialog.close()
    }
    Item { Layout.fillWidth: true }
    TaveloButton {
        objectName: "warningAcceptButton"
        text: dialog.acceptText
        onClicked: {
            dialog.close()
            if (dialog.onAccept)
                dialog.onAccept()
        }
    }
}
