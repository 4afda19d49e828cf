import QtQuick 2.15
import QtQml.Models 2.15
import Tavelo.Backend 1.0
import "../elements"

// The three menus: File, Language and Help.
Row {
    id: bar
    property bool busActive: false
    // Counts the openings of the File menu, so that whether a recent file is there is asked anew.
    property int fileMenuOpenings: 0

    signal newChannel()
    signal newProject()
    signal openProject()
    signal openRecentProject(string path)
    signal openSettings()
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
        onAboutToShow: bar.fileMenuOpenings++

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
        TaveloMenu {
            id: recentMenu
            objectName: "recentMenu"
            title: window.translate(window.language.recentProjects)
            width: 420

            TaveloMenuItem {
                objectName: "recentNoneItem"
                visible: BackendService.preferences.recentProjects.length === 0
                height: visible ? implicitHeight : 0
                enabled: false
                text: window.translate(window.language.recentNone)
            }
        }
        // The last five projects, newest first; one whose file is gone is shown greyed out.
        Instantiator {
            model: BackendService.preferences.recentProjects
            delegate: TaveloMenuItem {
                readonly property bool present: bar.fileMenuOpenings >= 0 && BackendService.fileExists(modelData)
                objectName: "recentItem" + index
                text: present ? modelData : window.translate(window.language.recentMissing).arg(modelData)
                enabled: present
                onTriggered: bar.openRecentProject(modelData)
            }
            onObjectAdded: recentMenu.insertItem(index, object)
            onObjectRemoved: recentMenu.removeItem(object)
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
        TaveloMenuItem {
            objectName: "settingsItem"
            text: window.translate(window.language.settingsTitle)
            onTriggered: bar.openSettings()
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
