import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../../../elements"

// Discard and Apply of the general tab.
RowLayout {
    id: row
    property var device: null
    property bool busIdle: false
    property bool inputValid: true

    Layout.fillWidth: true
    Layout.topMargin: 6

    TaveloButton {
        objectName: "detailsDiscardButton"
        text: window.translate(window.language.reset)
        toolTipText: window.translate(window.language.tooltipDiscardButton)
        enabled: row.busIdle
        onClicked: if (row.device) row.device.reset()
    }
    Item { Layout.fillWidth: true }
    TaveloButton {
        objectName: "detailsApplyButton"
        text: window.translate(window.language.apply)
        toolTipText: window.translate(window.language.tooltipApplyButton)
        enabled: row.busIdle && row.inputValid
        onClicked: if (row.device) row.device.apply()
    }
}
