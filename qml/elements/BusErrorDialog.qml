import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Reports a bus error. Only its button closes it, so the user sees every incident.
TaveloWarnDialog {
    id: dialog
    property var onClose: null

    width: 250
    closePolicy: Popup.NoAutoClose

    Item { Layout.fillWidth: true }
    TaveloButton {
        objectName: "busErrorCloseButton"
        text: window.translate(window.language.close)
        onClicked: {
            dialog.close()
            if (dialog.onClose)
                dialog.onClose()
        }
    }
}
