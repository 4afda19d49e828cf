import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../elements"

// Picks the colour theme; the choice applies at once and is stored in the settings.
TaveloDialog {
    id: dialog
    property var settings: null
    readonly property var names: ["Default", "Sketch", "Terminal"]

    title: window.translate(window.language.themeSelect)
    width: 300

    ButtonGroup { id: choices }

    contentItem: ColumnLayout {
        Repeater {
            model: dialog.names
            TaveloRadioButton {
                objectName: "themeRadio" + modelData
                text: modelData
                ButtonGroup.group: choices
                checked: dialog.settings !== null && dialog.settings.theme === index
                onClicked: if (dialog.settings) dialog.settings.theme = index
            }
        }
    }

    footer: DialogButtonRow {
        Item { Layout.fillWidth: true }
        TaveloButton {
            objectName: "themeCloseButton"
            text: window.translate(window.language.close)
            onClicked: dialog.close()
        }
    }
}
