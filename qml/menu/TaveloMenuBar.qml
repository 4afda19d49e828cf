import QtQuick 2.15
import "../elements"

// The three menus: File, Language and Help.
Row {
    id: bar
    property bool busActive: false

    signal newChannel()
    signal newProject()
    signal openProject()
    signal saveProject()
    signal saveProjectAs()
    signal exportCsv()
    signal exportReport()
    signal openKeyFile()
    signal exitApplication()
    signal languageChosen(string language)
    signal toggleLog()
    signal selectTheme()
    signal showLicenses()
    signal openManual()
    signal showAbout()

    spacing: 2

    TaveloToolButton {
        objectName: "fileMenuButton"
        text: window.translate(window.language.file)
        menu: fileMenu
    }
    TaveloToolButton {
        objectName: "languageMenuButton"
        text: window.translate(window.language.menuLanguage) + " \u8BED"
        menu: languageMenu
    }
    TaveloToolButton {
        objectName: "helpMenuButton"
        text: window.translate(window.language.menuHelp)
        menu: helpMenu
    }

    TaveloMenu {
        id: fileMenu
        objectName: "fileMenu"
        width: 260

        TaveloMenuItem {
            objectName: "newChannelItem"
            text: window.translate(window.language.newConfiguration)
            shortcut: "Ctrl+N"
            onTriggered: bar.newChannel()
        }
        TaveloMenuSeparator {}
        TaveloMenuItem {
            objectName: "newProjectItem"
            text: window.translate(window.language.newProject)
            onTriggered: bar.newProject()
        }
        TaveloMenuItem {
            objectName: "openProjectItem"
            text: window.translate(window.language.openProject)
            shortcut: "Ctrl+O"
            onTriggered: bar.openProject()
        }
        TaveloMenuItem {
            objectName: "saveProjectItem"
            text: window.translate(window.language.saveProject)
            shortcut: "Ctrl+S"
            onTriggered: bar.saveProject()
        }
        TaveloMenuItem {
            objectName: "saveProjectAsItem"
            text: window.translate(window.language.saveProjectAs)
            onTriggered: bar.saveProjectAs()
        }
        TaveloMenuSeparator {
            visible: bar.busActive
            height: visible ? implicitHeight : 0
        }
        TaveloMenuItem {
            objectName: "exportCsvItem"
            text: window.translate(window.language.menuExportCsv)
            visible: bar.busActive
            height: visible ? implicitHeight : 0
            onTriggered: bar.exportCsv()
        }
        TaveloMenuItem {
            objectName: "exportReportItem"
            text: window.translate(window.language.menuExportReport)
            visible: bar.busActive
            height: visible ? implicitHeight : 0
            onTriggered: bar.exportReport()
        }
        TaveloMenuSeparator {}
        TaveloMenuItem {
            objectName: "openKeyFileItem"
            text: window.translate(window.language.openKeyFile)
            onTriggered: bar.openKeyFile()
        }
        TaveloMenuSeparator {}
        TaveloMenuItem {
            objectName: "exitItem"
            text: window.translate(window.language.exitApplication)
            shortcut: "Ctrl+Q"
            onTriggered: bar.exitApplication()
        }
    }

    TaveloMenu {
        id: languageMenu
        objectName: "languageMenu"

        TaveloMenuItem {
            objectName: "englishItem"
            text: window.translate(window.language.languageEnglish)
            icon.source: "qrc:/images/flags/en.svg"
            onTriggered: bar.languageChosen("en")
        }
        TaveloMenuItem {
            objectName: "germanItem"
            text: window.translate(window.language.languageGerman)
            icon.source: "qrc:/images/flags/de.svg"
            onTriggered: bar.languageChosen("de")
        }
    }

    TaveloMenu {
        id: helpMenu
        objectName: "helpMenu"

        TaveloMenuItem {
            objectName: "toggleLogItem"
            text: window.translate(window.language.toggleLog)
            shortcut: "Ctrl+L"
            onTriggered: bar.toggleLog()
        }
        TaveloMenuItem {
            objectName: "themeItem"
            text: window.translate(window.language.themeSelect)
            onTriggered: bar.selectTheme()
        }
        TaveloMenuSeparator {}
        TaveloMenuItem {
            objectName: "licenseItem"
            text: window.translate(window.language.license)
            onTriggered: bar.showLicenses()
        }
        TaveloMenuSeparator {}
        TaveloMenuItem {
            objectName: "openManualItem"
            text: window.translate(window.language.openManual)
            onTriggered: bar.openManual()
        }
        TaveloMenuItem {
            objectName: "aboutItem"
            text: window.translate(window.language.about)
            onTriggered: bar.showAbout()
        }
    }
}
