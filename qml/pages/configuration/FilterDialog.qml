import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../../elements"

// Which gateways and meters the tree shows besides the search text. Every choice takes effect
// at once; Discard sets every mode back to "All" and keeps the search text.
TaveloDialog {
    id: dialog
    property var filter: null

    title: window.translate(window.language.filterSettings)
    width: 400
    onOpened: {
        modeBox.refresh()
        whitelistBox.refresh()
        keyBox.refresh()
    }

    contentItem: ColumnLayout {
        spacing: window.theme.spacing.vertical

        TaveloGlassBox {
            Layout.fillWidth: true
            TaveloControlLine {
                anchors.fill: parent
                label: window.translate(window.language.filterTransmissionMode)
                helpText: window.translate(window.language.filterTransmissionModeTooltip)
                labelWidth: 90
                EnumComboBox {
                    id: modeBox
                    objectName: "filterModeBox"
                    model: window.language.filterTransmissionModeModel
                    getter: function() { return dialog.filter ? dialog.filter.transmissionFilterMode : 0 }
                    setter: function(value) { if (dialog.filter) dialog.filter.transmissionFilterMode = value }
                }
            }
        }
        TaveloGlassBox {
            Layout.fillWidth: true
            ColumnLayout {
                anchors.fill: parent
                spacing: window.theme.spacing.vertical
                TaveloControlLine {
                    Layout.fillWidth: true
                    label: window.translate(window.language.filterWhitelist)
                    helpText: window.translate(window.language.filterWhitelistTooltip)
                    labelWidth: 90
                    EnumComboBox {
                        id: whitelistBox
                        objectName: "filterWhitelistBox"
                        model: window.language.filterWhitelistModel
                        getter: function() { return dialog.filter ? dialog.filter.whitelistedFilterMode : 0 }
                        setter: function(value) { if (dialog.filter) dialog.filter.whitelistedFilterMode = value }
                    }
                }
                TaveloControlLine {
                    Layout.fillWidth: true
                    label: window.translate(window.language.filterKey)
                    helpText: window.translate(window.language.filterKeyTooltip)
                    labelWidth: 90
                    EnumComboBox {
                        id: keyBox
                        objectName: "filterKeyBox"
                        model: window.language.filterKeyModel
                        getter: function() { return dialog.filter ? dialog.filter.keyFilterMode : 0 }
                        setter: function(value) { if (dialog.filter) dialog.filter.keyFilterMode = value }
                    }
                }
            }
        }
    }

    footer: DialogButtonRow {
        TaveloButton {
            objectName: "filterResetButton"
            text: window.translate(window.language.reset)
            toolTipText: window.translate(window.language.tooltipFilterDialogCancel)
            onClicked: {
                if (dialog.filter)
                    dialog.filter.reset()
                dialog.close()
            }
        }
        Item { Layout.fillWidth: true }
        TaveloButton {
            objectName: "filterCloseButton"
            text: window.translate(window.language.close)
            toolTipText: window.translate(window.language.tooltipFilterDialogApply)
            onClicked: dialog.close()
        }
    }
}
