import QtQuick 2.15
import QtQuick.Layouts 1.15

// Asks for a secondary address: eight pairs of hexadecimal digits, blanks between them allowed.
TaveloDialog {
    id: dialog
    property var onAccept: null

    function acceptInput() {
        if (!address.acceptableInput)
            return
        var text = address.text
        close()
        if (onAccept)
            onAccept(text)
    }

    width: 500
    onOpened: {
        address.text = ""
        address.forceActiveFocus()
    }

    contentItem: ColumnLayout {
        spacing: window.theme.spacing.vertical

        TaveloControlLine {
            label: window.translate(window.language.secondaryAddress)
            helpText: window.translate(window.language.secondaryAddressTooltip)
            labelWidth: 150
            Layout.fillWidth: true

            TaveloTextField {
                id: address
                objectName: "addressField"
                font.family: "monospace"
                validator: RegularExpressionValidator { regularExpression: /^([0-9A-Fa-f]{2} *){8}$/ }
                onAccepted: dialog.acceptInput()
            }
        }
        Text {
            text: window.translate(window.language.examples)
            font.bold: true
            color: window.theme.text.color
        }
        TextEdit {
            objectName: "addressExamples"
            readOnly: true
            selectByMouse: true
            font.family: "monospace"
            color: window.theme.text.color
            selectionColor: window.theme.selection
            selectedTextColor: window.theme.selectionText
            text: "07 1a 03 0C 50 01 00 01\n3602455831400102"
            Layout.fillWidth: true
        }
    }

    footer: DialogButtonRow {
        TaveloButton {
            objectName: "addressCancelButton"
            text: window.translate(window.language.cancel)
            toolTipText: window.translate(window.language.tooltipAdressDialogCancel)
            onClicked: dialog.close()
        }
        Item { Layout.fillWidth: true }
        TaveloButton {
            objectName: "addressAcceptButton"
            text: window.translate(window.language.accept)
            toolTipText: window.translate(window.language.tooltipAdressDialogAccept)
            enabled: address.acceptableInput
            onClicked: dialog.acceptInput()
        }
    }
}
