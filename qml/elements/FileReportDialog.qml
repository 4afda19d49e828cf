import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// What became of a file the user saved, opened, imported or exported. The text names the file
// and can be selected, so a path can be copied; a long text scrolls. An optional action (choose
// another place, show the folder) stands left of Close.
TaveloDialog {
    id: dialog
    property string description
    property string actionText
    property var onAction: null

    width: Math.min(560, window.width - 40)

    contentItem: ScrollView {
        implicitHeight: Math.min(report.implicitHeight, window.height * 0.5)
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        TextEdit {
            id: report
            objectName: "fileReportText"
            width: dialog.availableWidth
            text: dialog.description
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: window.theme.text.color
            selectionColor: window.theme.selection
            selectedTextColor: window.theme.selectionText
        }
    }

    footer: DialogButtonRow {
        TaveloButton {
            objectName: "fileReportActionButton"
            visible: dialog.actionText !== ""
            text: dialog.actionText
            onClicked: {
                var action = dialog.onAction
                dialog.close()
                if (action)
                    action()
            }
        }
        Item { Layout.fillWidth: true }
        TaveloButton {
            objectName: "fileReportCloseButton"
            text: window.translate(window.language.close)
            onClicked: dialog.close()
        }
    }
}
