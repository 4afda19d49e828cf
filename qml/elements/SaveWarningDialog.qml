import QtQuick 2.15
import QtQuick.Layouts 1.15

// Before something replaces the open project: cancel, go on without saving, or save and go on.
TaveloWarnDialog {
    id: dialog
    property string saveText
    property string proceedText
    property var onSave: null
    property var onProceed: null

    width: 500

    TaveloButton {
        objectName: "saveWarningCancelButton"
        text: window.translate(window.language.cancel)
        onClicked: dialog.close()
    }
    Item { Layout.fillWidth: true }
    TaveloButton {
        objectName: "saveWarningProceedButton"
        text: dialog.proceedText
        onClicked: {
            dialog.close()
            if (dialog.onProceed)
                dialog.onProceed()
        }
    }
    TaveloButton {
        objectName: "saveWarningSaveButton"
        text: dialog.saveText
        onClicked: {
            dialog.close()
            if (dialog.onSave)
                dialog.onSave()
        }
    }
}
