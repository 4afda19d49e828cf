import QtQuick 2.15
import QtQuick.Layouts 1.15

// Asks for a title and a description; Return in either field accepts.
TaveloDialog {
    id: dialog
    property var onAccept: null

    function acceptInput() {
        var title = titleField.text
        var description = descriptionField.text
        close()
        if (onAccept)
            onAccept(title, description)
    }

    width: 300
    onOpened: {
        titleField.text = ""
        descriptionField.text = ""
        titleField.forceActiveFocus()
    }

    contentItem: ColumnLayout {
        spacing: window.theme.spacing.vertical
        TaveloTextField {
            id: titleField
            objectName: "titleField"
            placeholderText: window.translate(window.language.title)
            Layout.fillWidth: true
            onAccepted: dialog.acceptInput()
        }
        TaveloTextField {
            id: descriptionField
            objectName: "descriptionField"
            placeholderText: window.translate(window.language.description)
            Layout.fillWidth: true
            onAccepted: dialog.acceptInput()
        }
    }

    footer: DialogButtonRow {
        TaveloButton {
            objectName: "titleDescriptionCancelButton"
            text: window.translate(window.language.cancel)
            onClicked: dialog.close()
        }
        Item { Layout.fillWidth: true }
        TaveloButton {
            objectName: "titleDescriptionAcceptButton"
            text: window.translate(window.language.accept)
            onClicked: dialog.acceptInput()
        }
    }
}
