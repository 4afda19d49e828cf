import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Tavelo.Backend 1.0
import "../elements"
import "../other/Branding.js" as Branding

// Name and version, where settings and log live, and the maker.
TaveloDialog {
    id: dialog
    readonly property int labelWidth: window.settings && window.settings.language === "de" ? 95 : 60

    title: window.translate(window.language.about)
    width: 500

    contentItem: ColumnLayout {
        spacing: window.theme.spacing.vertical

        Text {
            objectName: "aboutFullName"
            text: Branding.fullName
            font.pixelSize: 18
            font.bold: true
            color: window.theme.text.color
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        TaveloSeparator { Layout.fillWidth: true }
        TaveloControlLine {
            label: window.translate(window.language.aboutSettings)
            helpText: window.translate(window.language.aboutSettingsTooltip)
            labelWidth: dialog.labelWidth
            monospaceLabel: false
            Layout.fillWidth: true
            TaveloTextField {
                objectName: "aboutSettingsPath"
                readOnly: true
                text: dialog.visible ? BackendService.getSettingsFilePath() : ""
                toolTipText: window.translate(window.language.aboutSettingsTooltip)
            }
        }
        TaveloControlLine {
            label: window.translate(window.language.aboutLogLocation)
            helpText: window.translate(window.language.aboutLogLocationTooltip)
            labelWidth: dialog.labelWidth
            monospaceLabel: false
            Layout.fillWidth: true
            TaveloTextField {
                objectName: "aboutLogPath"
                readOnly: true
                text: dialog.visible ? BackendService.getLogLocation() : ""
                toolTipText: window.translate(window.language.aboutLogLocationTooltip)
            }
        }
        TaveloSeparator { Layout.fillWidth: true }
        RowLayout {
            Text {
                text: window.translate(window.language.aboutManufacturer) + ":"
                color: window.theme.text.color
            }
            TaveloHyperlink {
                label: Branding.companyName
                address: Branding.companyHomePage
            }
        }
        Pane {
            Layout.fillWidth: true
            background: Rectangle { color: "white" }
            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                source: "qrc:/images/about_logo.png"
                fillMode: Image.PreserveAspectFit
                height: 80
                sourceSize.height: 80
            }
        }
    }

    footer: DialogButtonRow {
        Item { Layout.fillWidth: true }
        TaveloButton {
            objectName: "aboutCloseButton"
            text: window.translate(window.language.close)
            onClicked: dialog.close()
        }
    }
}
