import QtQuick 2.15
import QtQuick.Layouts 1.15

// Asks before something is deleted. Cancel is the default: it has the focus, and Return or
// Enter presses it, so no key stroke deletes anything.
TaveloWarnDialog {
    id: dialog
    property string acceptText
    property var onAccept: null

    width: Math.min(460, window.width - 40)
    // As if tabbed to: the button shows that it is the one Return presses.
    onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)

    TaveloButton {
        id: cancelButton
        objectName: "confirmCancelButton"
        text: window.translate(window.language.cancel)
        onClicked: dialog.close()
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
    }
    Item { Layout.fillWidth: true }
    TaveloButton {
        objectName: "confirmAcceptButton"
        text: dialog.acceptText
        onClicked: {
            dialog.close()
            if (dialog.onAccept)
                dialog.onAccept()
        }
    }
}
