import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../../elements"

// The coverage matrix and the key check of the channel, as two tabs.
TaveloDialog {
    id: dialog
    property var mbus: null
    // The configuration page: says in its status line what a bus action of the dialog does.
    property var actions: null
    property alias currentTab: tabs.currentIndex

    title: window.translate(window.language.commissioningButton)
    width: Math.min(window.width - 60, 1100)
    height: Math.min(window.height - 60, 720)

    contentItem: ColumnLayout {
        spacing: window.theme.spacing.vertical

        TabBar {
            id: tabs
            Layout.fillWidth: true
            background: Item {}
            TaveloTabButton {
                objectName: "coverageTab"
                text: window.translate(window.language.coverageTitle)
            }
            TaveloTabButton {
                objectName: "keyCheckTab"
                text: window.translate(window.language.keyCheckTitle)
            }
        }
        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex
            CoverageView {
                objectName: "coverageView"
                mbus: dialog.opened ? dialog.mbus : null
            }
            KeyCheckView {
                actions: dialog.actions
                objectName: "keyCheckView"
                mbus: dialog.opened ? dialog.mbus : null
                setup: window.setup
            }
        }
    }

    footer: DialogButtonRow {
        Item { Layout.fillWidth: true }
        TaveloButton {
            objectName: "commissioningCloseButton"
            text: window.translate(window.language.close)
            onClicked: dialog.close()
        }
    }
}
