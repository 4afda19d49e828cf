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

    // A path shown whole: cut in the middle where the dialog is too narrow (the tool tip and
    // the copy button have all of it).
    component PathLine: TaveloControlLine {
        id: line
        property string path
        property string pathName
        monospaceLabel: false
        Layout.fillWidth: true
        RowLayout {
            spacing: 4
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 36
                color: window.theme.readOnly.color
                border.color: window.theme.border
                Text {
                    objectName: line.pathName
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    text: line.path
                    color: window.theme.text.color
                    elide: Text.ElideMiddle
                    verticalAlignment: Text.AlignVCenter
                    MouseArea {
                        id: pathHover
                        anchors.fill: parent
                        hoverEnabled: true
                        acceptedButtons: Qt.NoButton
                    }
                    TaveloToolTip {
                        visible: pathHover.containsMouse
                        text: line.path
                    }
                }
            }
            TaveloButton {
                objectName: line.pathName + "Copy"
                text: window.translate(window.language.copy)
                toolTipText: window.translate(window.language.copyPathTooltip)
                implicitWidth: 80
                onClicked: {
                    BackendService.copyToClipboard(line.path)
                    window.showText(window.translate(window.language.copied).arg(line.path))
                }
            }
        }
    }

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
        PathLine {
            label: window.translate(window.language.aboutSettings)
            helpText: window.translate(window.language.aboutSettingsTooltip)
            labelWidth: dialog.labelWidth
            pathName: "aboutSettingsPath"
            path: dialog.visible ? BackendService.getSettingsFilePath() : ""
        }
        PathLine {
            label: window.translate(window.language.aboutLogLocation)
            helpText: window.translate(window.language.aboutLogLocationTooltip)
            labelWidth: dialog.labelWidth
            pathName: "aboutLogPath"
            path: dialog.visible ? BackendService.getLogLocation() : ""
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
