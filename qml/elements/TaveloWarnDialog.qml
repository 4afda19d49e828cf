import QtQuick 2.15

// Dialog with a description text and a row of buttons given by the user of it.
TaveloDialog {
    id: dialog
    property string description
    property int textAlignment: Text.AlignLeft
    default property alias buttons: buttonRow.buttons

    contentItem: Text {
        text: dialog.description
        color: window.theme.text.color
        wrapMode: Text.Wrap
        horizontalAlignment: dialog.textAlignment
    }

    footer: DialogButtonRow {
        id: buttonRow
    }
}
