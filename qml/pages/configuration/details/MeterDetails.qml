import QtQuick 2.15
import QtQuick.Layouts 1.15
import Tavelo.Backend 1.0
import "../../../elements"
import "../../../other/Tools.js" as Tools

// The details of one meter: its wishes (whitelist, key), what the gateway reports about it, the
// data records of its last readout, and the test read.
DetailsTabs {
    id: details
    property var device: null
    property var mbus: null
    // The configuration page: runs the bus actions.
    property var actions: null
    property bool busIdle: false

    // A key is 16 pairs of hexadecimal digits; blanks may follow each pair.
    readonly property var keyPattern: /^([0-9A-Fa-f]{2}\s*){16}$/

    function keyComplete(text) {
        return text.trim() === "" || keyPattern.test(text)
    }

    function storedKey() {
        return details.device && details.device.key ? details.device.key.value : ""
    }

    function slotLabel(slot) {
        return Tools.slotIsValid(slot) ? window.translate(window.language.slot) + " " + slot : ""
    }

    // What the key store's key does with the telegram the gateway forwarded unopened.
    function storeKeyText(proof) {
        switch (proof) {
        case GuiMeter.StoreKeyOpens: return window.translate(window.language.detailsMeterStoreKeyOpens)
        case GuiMeter.StoreKeyDoesNotOpen: return window.translate(window.language.detailsMeterStoreKeyWrong)
        case GuiMeter.StoreKeyMissing: return window.translate(window.language.detailsMeterStoreKeyMissing)
        }
        return ""
    }

    general: ColumnLayout {
        spacing: 6

        DeviceGeneralRows {
            id: commonRows
            Layout.fillWidth: true
            device: details.device
        }
        TaveloControlLine {
            Layout.fillWidth: true
            label: window.translate(window.language.detailsMeterKey)
            helpText: window.translate(window.language.detailsMeterKeyTooltip)
            TaveloTextField {
                id: keyField
                objectName: "detailsKeyField"
                readonly property bool complete: details.keyComplete(text)
                font.family: "monospace"
                font.pixelSize: 12
                validator: RegularExpressionValidator { regularExpression: /^[0-9A-Fa-f\s]*$/ }
                text: details.storedKey()
                dirty: !!details.device && !!details.device.key && details.device.key.dirty
                invalid: !complete
                // The gateway takes the 32 digits without blanks.
                onTextEdited: if (details.keyComplete(text) && details.device) details.device.key.value = text.replace(/\s/g, "")
            }
        }
        InputHint {
            objectName: "detailsKeyHint"
            visible: !keyField.complete
            text: window.translate(window.language.detailsMeterKeyInvalid)
        }
        TaveloControlLine {
            Layout.fillWidth: true
            label: window.translate(window.language.detailsMeterImportedKey)
            helpText: window.translate(window.language.detailsMeterImportedKeyTooltip)
            TaveloTextField {
                objectName: "detailsImportedKeyField"
                readOnly: true
                font.family: "monospace"
                font.pixelSize: 12
                text: details.device ? details.device.providedKey : ""
            }
        }
        TaveloControlLine {
            Layout.fillWidth: true
            label: window.translate(window.language.detailsMeterStatusWhitelist)
            helpText: window.translate(window.language.detailsMeterStatusWhitelistTooltip)
            TaveloCheckBox {
                objectName: "detailsWhitelistBox"
                text: window.translate(window.language.detailsMeterStatusWhitelistInfo)
                checked: !!details.device && details.device.doWhitelist.value
                dirty: !!details.device && details.device.doWhitelist.dirty
                onToggled: details.device.doWhitelist.value = checked
            }
        }
        ApplyRow {
            device: details.device
            actions: details.actions
            onDiscarded: {
                commonRows.restore()
                keyField.text = Qt.binding(details.storedKey)
            }
            busIdle: details.busIdle
            inputValid: commonRows.primaryValid && keyField.complete
        }
    }

    status: ColumnLayout {
        spacing: 6

        StatusLine {
            Layout.fillWidth: true
            label: window.translate(window.language.detailsMeterStatusSignalStrength)
            StatusValue { objectName: "statusSignal"; text: details.device ? details.device.signalStrength + " dbm" : "" }
        }
        StatusLine {
            Layout.fillWidth: true
            label: window.translate(window.language.detailsMeterStatusLastReceivedSignal)
            StatusValue {
                objectName: "statusAge"
                text: !details.device ? ""
                      : Tools.ageKnown(details.device)
                        ? details.device.age + " " + window.translate(window.language.detailsMeterStatusLastReceivedSignalSuffix)
                        : window.translate(window.language.detailsMeterStatusAgeUnknown)
            }
        }
        StatusLine {
            Layout.fillWidth: true
            label: window.translate(window.language.detailsMeterStatusInRsl)
            TaveloCheckBox {
                objectName: "statusInRsl"
                enabled: false
                checked: !!details.device && Tools.isInRsl(details.device)
                text: details.device ? details.slotLabel(details.device.radioScanListSlot) : ""
            }
        }
        StatusLine {
            Layout.fillWidth: true
            label: window.translate(window.language.detailsMeterStatusInWhitelist)
            TaveloCheckBox {
                objectName: "statusInWhitelist"
                enabled: false
                checked: !!details.device && Tools.isInWhitelist(details.device)
                text: details.device ? details.slotLabel(details.device.whiteListSlot) : ""
            }
        }
        StatusLine {
            Layout.fillWidth: true
            label: window.translate(window.language.detailsMeterStatusEncrypted)
            TaveloCheckBox {
                objectName: "statusEncrypted"
                enabled: false
                checked: !!details.device && Tools.isInRsl(details.device) && details.device.encrypted
                text: !!details.device && !Tools.isInRsl(details.device)
                      ? window.translate(window.language.detailsMeterStatusEncryptedUnkown) : ""
            }
        }
        StatusLine {
            Layout.fillWidth: true
            label: window.translate(window.language.detailsMeterStatusKey)
            StatusValue {
                objectName: "statusKeyText"
                text: details.device ? window.translateKey(Tools.keyStatusTextKey(details.device.keyStatus)) : ""
            }
        }
        StatusLine {
            Layout.fillWidth: true
            label: window.translate(window.language.detailsMeterStatusData)
            StatusValue {
                objectName: "statusDataText"
                text: details.device ? window.translateKey(Tools.dataStatusTextKey(details.device.dataStatus)) : ""
            }
        }
        StatusLine {
            Layout.fillWidth: true
            visible: !!details.device && details.device.storeKeyProof !== GuiMeter.StoreKeyUntested
            label: window.translate(window.language.detailsMeterStoreKey)
            StatusValue {
                objectName: "statusStoreKey"
                text: details.device ? details.storeKeyText(details.device.storeKeyProof) : ""
            }
        }
        TaveloSeparator { Layout.fillWidth: true }
        Text {
            objectName: "recordsDecryptedHere"
            Layout.fillWidth: true
            visible: !!details.device && details.device.recordsDecryptedHere
            text: window.translate(window.language.detailsMeterDecryptedHere)
            font.italic: true
            wrapMode: Text.Wrap
            color: window.theme.text.color
        }
        RecordTable {
            Layout.fillWidth: true
            records: details.device && details.device.records !== undefined ? details.device.records : []
        }
    }

    commands: ColumnLayout {
        spacing: 8
        Flow {
            Layout.fillWidth: true
            TaveloButton {
                objectName: "commandTestMeterButton"
                text: window.translate(window.language.contextTestMeter)
                toolTipText: window.translate(window.language.tooltipMeterDetailsTestMeter)
                enabled: details.busIdle
                onClicked: details.actions.run("busActivityTest", function() { details.device.testConnection() })
            }
        }
    }
}
