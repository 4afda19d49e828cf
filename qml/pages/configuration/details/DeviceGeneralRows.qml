import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../../../elements"

// The rows every device has: name, primary address and the secondary address, plain and decoded.
ColumnLayout {
    id: rows
    property var device: null
    // Primary addresses run from 0 to 250; anything else stays in the field and is not taken.
    readonly property bool primaryValid: primaryField.inRange

    function primaryInRange(text) {
        return text === "" || parseInt(text, 10) <= 250
    }

    // Shows the stored primary address again, also after input that was never taken.
    function restore() {
        primaryField.text = Qt.binding(rows.storedPrimary)
    }

    function storedPrimary() {
        return rows.device && rows.device.primaryId ? rows.device.primaryId.value : ""
    }

    spacing: 6

    TaveloControlLine {
        Layout.fillWidth: true
        label: window.translate(window.language.detailsName)
        helpText: window.translate(window.language.detailsNameTooltip)
        // Typed, the name waits for Apply (in the dirty colour) like every other field.
        TaveloTextField {
            objectName: "detailsNameField"
            text: rows.device ? rows.device.pendingName : ""
            dirty: !!rows.device && rows.device.nameDirty
            onTextEdited: if (rows.device) rows.device.pendingName = text
        }
    }
    TaveloControlLine {
        Layout.fillWidth: true
        label: window.translate(window.language.detailsPrimaryAddress)
        helpText: window.translate(window.language.detailsPrimaryAddressTooltip)
        TaveloTextField {
            id: primaryField
            objectName: "detailsPrimaryField"
            font.family: "monospace"
            inputMethodHints: Qt.ImhDigitsOnly
            // Digits only while typing; the range is checked below.
            validator: RegularExpressionValidator { regularExpression: /^(|[0-9]{1,3})$/ }
            readonly property bool inRange: rows.primaryInRange(text)
            text: rows.storedPrimary()
            dirty: !!rows.device && !!rows.device.primaryId && rows.device.primaryId.dirty
            invalid: !inRange
            // The text itself, not `inRange`: that binding may not have followed the edit yet.
            onTextEdited: {
                if (text !== "" && rows.primaryInRange(text) && rows.device && rows.device.primaryId)
                    rows.device.primaryId.value = text
            }
        }
    }
    InputHint {
        objectName: "detailsPrimaryHint"
        visible: !primaryField.inRange
        text: window.translate(window.language.detailsPrimaryAddressInvalid)
    }
    TaveloControlLine {
        Layout.fillWidth: true
        label: window.translate(window.language.detailsSecondaryAddress)
        helpText: window.translate(window.language.detailsSecondaryAddressTooltip)
        TaveloTextField {
            objectName: "detailsSecondaryField"
            readOnly: true
            font.family: "monospace"
            text: rows.device ? rows.device.secondaryId : ""
        }
    }
    TaveloControlLine {
        Layout.fillWidth: true
        label: ""
        helpText: window.translate(window.language.detailsSecondaryAddressExtendedTooltip)
        TaveloTextField {
            objectName: "detailsDecodedField"
            readOnly: true
            text: rows.device ? [rows.device.id, rows.device.manufacturer, rows.device.version,
                                 window.mediumText(rows.device.medium)].join(", ") : ""
        }
    }
}
