import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Tavelo.Backend 1.0
import "../elements"

// File > Settings: the serial timeouts, the baud rate new channels start with, language and
// theme. Every value that is taken is written to the settings file at once; a timeout outside
// its range is refused with the range.
TaveloDialog {
    id: dialog
    property var settings: null
    readonly property int labelWidth: 180

    function timeoutLabel(name) {
        return window.translate(window.language["settings" + name.charAt(0).toUpperCase() + name.slice(1)])
    }

    function timeoutHelp(name) {
        if (name === "interByteTimeout")
            return window.translate(window.language.settingsInterByteTimeoutTooltip)
        return window.translate(name.indexOf("Multiplier") >= 0 ? window.language.settingsMultiplierTooltip
                                                                : window.language.settingsTimeoutTooltip)
    }

    title: window.translate(window.language.settingsTitle)
    width: 540

    contentItem: ColumnLayout {
        spacing: 6

        Text {
            text: window.translate(window.language.settingsSerial)
            font.bold: true
            color: window.theme.text.color
        }
        Repeater {
            model: dialog.settings ? dialog.settings.timeoutNames() : []
            ColumnLayout {
                id: timeoutRow
                readonly property string name: modelData
                readonly property var range: dialog.settings.timeoutRange(name)
                readonly property bool inRange: {
                    var value = Number(field.text)
                    return field.text !== "" && field.text !== "-" && Number.isInteger(value)
                           && value >= range.min && value <= range.max
                }
                Layout.fillWidth: true
                spacing: 2

                Connections {
                    target: dialog
                    function onAboutToShow() { timeoutRow.restore() }
                }

                // What the dialog shows after a refusal or a change elsewhere: the value in use.
                function restore() {
                    field.text = Qt.binding(function() { return dialog.settings ? String(dialog.settings[timeoutRow.name]) : "" })
                }

                TaveloControlLine {
                    Layout.fillWidth: true
                    label: dialog.timeoutLabel(timeoutRow.name)
                    helpText: dialog.timeoutHelp(timeoutRow.name)
                    labelWidth: dialog.labelWidth
                    TaveloTextField {
                        id: field
                        objectName: "settingsField_" + timeoutRow.name
                        font.family: "monospace"
                        validator: RegularExpressionValidator { regularExpression: /^-?[0-9]{0,6}$/ }
                        text: dialog.settings ? String(dialog.settings[timeoutRow.name]) : ""
                        invalid: !timeoutRow.inRange
                        onEditingFinished: {
                            if (!dialog.settings || !timeoutRow.inRange)
                                return
                            if (Number(text) === dialog.settings[timeoutRow.name])
                                return
                            if (dialog.settings.setTimeout(timeoutRow.name, Number(text)))
                                BackendService.saveSettings()
                            timeoutRow.restore()
                        }
                    }
                }
                InputHint {
                    objectName: "settingsHint_" + timeoutRow.name
                    Layout.leftMargin: dialog.labelWidth + 8
                    visible: !timeoutRow.inRange
                    text: window.translate(window.language.settingsOutOfRange).arg(timeoutRow.range.min).arg(timeoutRow.range.max)
                }
            }
        }
        Text {
            Layout.fillWidth: true
            text: window.translate(window.language.settingsNextConnect)
            color: window.theme.text.color
            opacity: 0.7
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        TaveloSeparator { Layout.fillWidth: true }
        TaveloControlLine {
            Layout.fillWidth: true
            label: window.translate(window.language.settingsDefaultBaud)
            helpText: window.translate(window.language.settingsDefaultBaudTooltip)
            labelWidth: dialog.labelWidth
            TaveloComboBox {
                id: baudBox
                objectName: "settingsBaudBox"
                model: BackendService.preferences.baudRates()
                currentIndex: model.indexOf(BackendService.preferences.defaultBaud)
                onActivated: BackendService.preferences.setDefaultBaud(model[index])
            }
        }
        TaveloControlLine {
            Layout.fillWidth: true
            label: window.translate(window.language.menuLanguage)
            helpText: window.translate(window.language.menuLanguage)
            showHelp: false
            labelWidth: dialog.labelWidth
            TaveloComboBox {
                objectName: "settingsLanguageBox"
                readonly property var codes: ["en", "de"]
                model: [window.translate(window.language.languageEnglish), window.translate(window.language.languageGerman)]
                currentIndex: dialog.settings && dialog.settings.language === "de" ? 1 : 0
                onActivated: if (dialog.settings) dialog.settings.language = codes[index]
            }
        }
        TaveloControlLine {
            Layout.fillWidth: true
            label: window.translate(window.language.settingsTheme)
            showHelp: false
            labelWidth: dialog.labelWidth
            TaveloComboBox {
                objectName: "settingsThemeBox"
                model: window.themes.map(function(theme) { return theme.name })
                currentIndex: dialog.settings ? dialog.settings.theme : 0
                onActivated: if (dialog.settings) dialog.settings.theme = index
            }
        }
    }

    footer: DialogButtonRow {
        Item { Layout.fillWidth: true }
        TaveloButton {
            objectName: "settingsCloseButton"
            text: window.translate(window.language.close)
            onClicked: dialog.close()
        }
    }
}
