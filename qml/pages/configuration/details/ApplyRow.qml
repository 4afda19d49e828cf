import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../../../elements"

// Discard and Apply of the general tab.
RowLayout {
    id: row
    property var device: null
    property var actions: null
    property bool busIdle: false
    property bool inputValid: true

    // After Discard: fields holding input that was never taken show the stored values again.
    signal discarded()

    Layout.fillWidth: true
    Layout.topMargin: 6

    TaveloButton {
        objectName: "detailsDiscardButton"
        text: window.translate(window.language.reset)
        toolTipText: window.translate(window.language.tooltipDiscardButton)
        enabled: row.busIdle
        onClicked: {
            if (!row.device)
                return
            row.device.reset()
            row.discarded()
        }
    }
    Item { Layout.fillWidth: true }
    TaveloButton {
        objectName: "detailsApplyButton"
        text: window.translate(window.language.apply)
        toolTipText: window.translate(window.language.tooltipApplyButton)
        enabled: row.busIdle && row.inputValid
        onClicked: if (row.device) row.actions.run("busActivityApply", function() { row.device.apply() })
    }
}
