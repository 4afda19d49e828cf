import QtQuick 2.15
import QtQuick.Layouts 1.15

// The data records of the meter's last readout: what each value is, the value with its unit,
// and its storage number and tariff.
ColumnLayout {
    id: table
    property var records: []
    // Numbers come with a decimal point; German readers expect a comma.
    readonly property string decimalMark: window.settings && window.settings.language === "de" ? "," : "."

    // A decoder term in the language shown; the decoder's English text where the table has none.
    function term(entry) {
        if (!entry)
            return ""
        var terms = window.language.decodeTerms
        var text = terms && entry.key && terms[entry.key] !== undefined ? terms[entry.key] : entry.english
        return text === undefined ? "" : text
    }

    function quantityText(record) {
        var parts = [term(record.quantity)]
        if (record.function && record.function.key !== "functionInstantaneous")
            parts.push(term(record.function))
        for (var i = 0; record.qualifiers && i < record.qualifiers.length; ++i)
            parts.push(term(record.qualifiers[i]))
        return parts.join(", ")
    }

    function valueText(record) {
        if (record.error)
            return term({ key: "recordUndecodable", english: "record could not be decoded" })
        if (record.value === "")
            return term(record.unavailable)
        var value = record.number ? record.value.replace(".", decimalMark) : record.value
        return record.unit ? value + " " + record.unit : value
    }

    spacing: 2

    Text {
        text: window.translate(window.language.detailsMeterRecords)
        font.bold: true
        color: window.theme.text.color
    }
    Text {
        objectName: "recordsEmpty"
        visible: table.records.length === 0
        Layout.fillWidth: true
        text: window.translate(window.language.detailsMeterRecordsEmpty)
        wrapMode: Text.Wrap
        opacity: 0.6
        color: window.theme.text.color
    }
    RecordRow {
        visible: table.records.length > 0
        header: true
        quantity: window.translate(window.language.recordsQuantity)
        value: window.translate(window.language.recordsValue)
        storage: window.translate(window.language.recordsStorage)
        tariff: window.translate(window.language.recordsTariff)
    }
    Repeater {
        objectName: "recordRows"
        model: table.records
        RecordRow {
            quantity: table.quantityText(modelData)
            value: table.valueText(modelData)
            storage: modelData.storage
            tariff: modelData.tariff
        }
    }
}
