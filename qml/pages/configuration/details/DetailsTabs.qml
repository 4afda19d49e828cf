import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../../../elements"

// General, status and commands of one device. The chosen tab stays chosen for the next device;
// the tabs do not swipe, so arrow keys stay with the text fields.
ColumnLayout {
    id: tabs
    property Component general: null
    property Component status: null
    property Component commands: null

    spacing: 6

    TabBar {
        id: bar
        objectName: "detailsTabBar"
        Layout.fillWidth: true
        currentIndex: window.activeDetailsTab
        onCurrentIndexChanged: window.activeDetailsTab = currentIndex
        background: Item {}

        TaveloTabButton {
            objectName: "detailsGeneralTab"
            text: window.translate(window.language.detailsTabsGeneral)
            toolTipText: window.translate(window.language.tooltipGeneralTabButton)
        }
        TaveloTabButton {
            objectName: "detailsStatusTab"
            text: window.translate(window.language.detailsTabsStatus)
            toolTipText: window.translate(window.language.tooltipStatusTabButton)
        }
        TaveloTabButton {
            objectName: "detailsCommandsTab"
            text: window.translate(window.language.detailsTabsCommands)
            toolTipText: window.translate(window.language.tooltipCommandTabButton)
        }
    }

    StackLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        currentIndex: bar.currentIndex

        DetailsPage { content: tabs.general }
        DetailsPage { content: tabs.status }
        DetailsPage { content: tabs.commands }
    }
}
