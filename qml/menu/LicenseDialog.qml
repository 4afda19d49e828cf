import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Tavelo.Backend 1.0
import "../elements"
import "../other/Branding.js" as Branding

// The open-source projects the program uses, each with its home page and licence text.
TaveloDialog {
    id: dialog
    readonly property var projects: [
        { name: Branding.companyName, address: Branding.companyHomePage, license: Branding.companyLicense },
        { name: "Qt", address: "https://www.qt.io", license: ":/other/licenses/qt.txt" },
        { name: "libmbus", address: "https://github.com/rscada/libmbus", license: ":/other/licenses/libmbus.txt" },
        { name: "serial", address: "https://github.com/wjwwood/serial", license: ":/other/licenses/serial.txt" }
    ]

    title: window.translate(window.language.licenses)
    width: 475
    height: window.height * 2 / 3

    contentItem: ColumnLayout {
        spacing: window.theme.spacing.vertical

        Text {
            text: window.translate(window.language.licenseDescription)
            color: window.theme.text.color
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        TabBar {
            id: tabs
            Layout.fillWidth: true
            background: Item {}
            Repeater {
                model: dialog.projects
                TaveloTabButton {
                    objectName: "licenseTab" + index
                    text: modelData.name
                }
            }
        }
        StackLayout {
            currentIndex: tabs.currentIndex
            Layout.fillWidth: true
            Layout.fillHeight: true

            Repeater {
                model: dialog.projects
                ColumnLayout {
                    spacing: 6
                    TaveloHyperlink {
                        label: modelData.address
                        address: modelData.address
                    }
                    TaveloSeparator { Layout.fillWidth: true }
                    ScrollView {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        // The text wraps at the view's width: a width taken from the text's
                        // own would lay it out in a loop.
                        contentWidth: availableWidth
                        clip: true
                        TextArea {
                            objectName: "licenseText" + index
                            readOnly: true
                            wrapMode: TextEdit.Wrap
                            font.family: "monospace"
                            font.pixelSize: 11
                            color: window.theme.text.color
                            selectionColor: window.theme.selection
                            selectedTextColor: window.theme.selectionText
                            // Read when the dialog opens, not at start-up.
                            text: dialog.visible ? dialog.reflow(BackendService.loadFile(modelData.license)) : ""
                        }
                    }
                }
            }
        }
    }

    // Licence files are wrapped at 80 columns, wider than the dialog: lines of one paragraph
    // are joined so that the text wraps at the dialog's width. Indented lines and list items
    // keep their own line.
    function reflow(text) {
        return text.replace(/([^\n])\n(?=[^\n\s\-*\d(])/g, "$1 ")
    }

    footer: DialogButtonRow {
        Item { Layout.fillWidth: true }
        TaveloButton {
            objectName: "licenseCloseButton"
            text: window.translate(window.language.close)
            onClicked: dialog.close()
        }
    }
}
