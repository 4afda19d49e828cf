import QtQuick 2.15
import QtQuick.Layouts 1.15

// Cancel, an extra option that runs its own handler, and the accept button.
TaveloWarnDialog {
    id: dialog
    property string acceptText
    property string optionText
    property var onAccept: null
    property var onOption: null

    width: 500
    textAlignment: Text.AlignJustify

    TaveloButton {
        objectName: "optionCancelButton"
        text: window.translate(window.language.cancel)
        onClicked: dialog.close()
    }
    Item { Layout.fillWidth: true }
    TaveloButton {
        objectName: "optionOptionButton"
        text: dialog.optionText
        onClicked: {
            dialog.close()
            if (dialog.onOption)
                dialog.onOption()
        }
    }
    TaveloButton {
        objectName: "optionAcceptButton"
        text: dialog.acceptText
        onClicked: {
            dialog.close()
            if (dialog.onAccept)
                dialog.onAccept()
        }
    }
}
