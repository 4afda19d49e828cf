import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../../elements"

// What the tree's columns and symbols mean, column by column.
TaveloDialog {
    id: dialog

    readonly property var rows: [
        [window.language.treeColumnRssi, window.language.legendRssi],
        [window.language.treeColumnAge, window.language.legendAge],
        [window.language.treeColumnRsl, window.language.legendRsl],
        [window.language.treeColumnWl, window.language.legendWl],
        [window.language.treeColumnKey, window.language.legendKey],
        [window.language.treeColumnData, window.language.legendData]
    ]

    title: window.translate(window.language.legendTitle)
    width: 560

    contentItem: ColumnLayout {
        spacing: 8

        GridLayout {
            columns: 2
            columnSpacing: 12
            rowSpacing: 8
            Layout.fillWidth: true

            Repeater {
                model: dialog.rows.length * 2
                Text {
                    readonly property bool heading: index % 2 === 0
                    text: window.translate(dialog.rows[Math.floor(index / 2)][index % 2])
                    font.bold: heading
                    color: window.theme.text.color
                    wrapMode: Text.Wrap
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: heading ? 60 : 440
                    Layout.fillWidth: !heading
                }
            }
        }
        Text {
            Layout.fillWidth: true
            text: window.translate(window.language.legendFaded)
            color: window.theme.text.color
            wrapMode: Text.Wrap
        }
    }

    footer: DialogButtonRow {
        Item { Layout.fillWidth: true }
        TaveloButton {
            objectName: "legendCloseButton"
            text: window.translate(window.language.close)
            onClicked: dialog.close()
        }
    }
}
