import QtQuick 2.15
import QtQuick.Layouts 1.15

// A switch between two choices, with a text on each side; checked means the right one.
RowLayout {
    id: row
    property string leftText
    property string rightText
    property alias checked: toggle.checked
    property alias switchControl: toggle
    signal toggled()

    spacing: 6

    Text {
        text: row.leftText
        color: window.theme.text.color
        font.bold: !toggle.checked
    }
    TaveloSwitch {
        id: toggle
        objectName: row.objectName ? row.objectName + "Switch" : ""
        onToggled: row.toggled()
    }
    Text {
        text: row.rightText
        color: window.theme.text.color
        font.bold: toggle.checked
    }
}
