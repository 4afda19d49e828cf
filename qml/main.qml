import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Qt.labs.platform 1.1 as Platform
import Tavelo.Backend 1.0
import "elements"
import "language"
import "menu"
import "pages"
import "pages/configuration"
import "style"
import "other/Branding.js" as Branding
import "other/Tools.js" as Tools

// The main window: menus, the page stack (channels, serial port, configuration), the log panel
// and every dialog. The pages open dialogs through the functions below; this is the only place
// that listens to the backend's and the bus's messages for the user.
ApplicationWindow {
    id: window
    objectName: "mainWindow"

    property SetupData setup: BackendService.setup
    property TaveloApplicationSettings settings: BackendService.applicationSettings
    property var activeProject: null
    property var mbus: null
    property int activeDetailsTab: 0
    property var language: settings && settings.language === "de" ? german : english
    readonly property var themes: [defaultTheme, sketchTheme, terminalTheme]
    property var theme: themeFor(settings ? settings.theme : 0)
    property bool doExit: false

    function translate(value) {
        return value === undefined ? "???" : value
    }

    // Keys sent by name (toasts, backend dialogs); anything that is not a text of the table
    // shows "???".
    function translateKey(key) {
        var value = language[key]
        return typeof value === "string" ? value : translate(undefined)
    }

    function themeFor(index) {
        if (index >= 0 && index < themes.length)
            return themes[index]
        console.warn("unknown theme", index, "- using the default theme")
        return defaultTheme
    }

    function toast(key) {
        toastPopup.show(translateKey(key))
    }

    function showWarning(title, text, acceptText, onAccept) {
        warningDialog.title = title
        warningDialog.description = text
        warningDialog.acceptText = acceptText
        warningDialog.onAccept = onAccept
        warningDialog.open()
    }

    function showOptionDialog(title, text, acceptText, onAccept, optionText, onOption) {
        optionDialog.title = title
        optionDialog.description = text
        optionDialog.acceptText = acceptText
        optionDialog.onAccept = onAccept
        optionDialog.optionText = optionText
        optionDialog.onOption = onOption
        optionDialog.open()
    }

    function showYesNo(title, text, onAccept) {
        yesNoDialog.title = title
        yesNoDialog.description = text
        yesNoDialog.onAccept = onAccept
        yesNoDialog.open()
    }

    // The commissioning report of the open channel, in the language shown.
    function exportReport(path) {
        if (!activeProject)
            return
        var error = reportWriter.exportReport(setup, activeProject, path, language,
                                              settings && settings.language === "de" ? "de" : "en")
        if (error === "")
            toast("reportWritten")
        else
            showResult(translate(language.reportFailed), error)
    }

    function showResult(title, text) {
        resultDialog.title = title
        resultDialog.description = text
        resultDialog.open()
    }

    function showAddressDialog(title, onAccept) {
        addressDialog.title = title
        addressDialog.onAccept = onAccept
        addressDialog.open()
    }

    function showBusError(title, text, onClose) {
        busErrorDialog.title = title
        busErrorDialog.description = text
        busErrorDialog.onClose = onClose
        busErrorDialog.open()
    }

    // Asks before the open project is replaced or left, unless there is nothing to lose.
    function showSaveWarning(title, text, saveText, proceedText, proceed) {
        if (setup.projectsCount() === 0) {
            proceed()
            return
        }
        saveWarningDialog.title = title
        saveWarningDialog.description = text
        saveWarningDialog.saveText = saveText
        saveWarningDialog.proceedText = proceedText
        saveWarningDialog.onProceed = proceed
        saveWarningDialog.onSave = function() { quickSave(proceed) }
        saveWarningDialog.open()
    }

    function quickSave(callback) {
        if (setup.saveLocation !== "") {
            setup.save()
            if (callback)
                callback()
        } else {
            projectSaveDialog.openWith(callback)
        }
    }

    // Back to the channel list with no bus open.
    function reset() {
        if (mbus)
            mbus.disconnect()
        mbus = null
        activeProject = null
        pages.pop(null)
    }

    function openChannel(project) {
        activeProject = project
        mbus = project.mbus
        pages.push(serialPage, { mbus: project.mbus })
    }

    function removeChannel(project) {
        showWarning(translate(language.dialogRemoveProjectTitle), translate(language.dialogRemoveProjectDescription),
                    translate(language.dialogRemoveProjectAcceptButton), function() {
                        activeProject = null
                        mbus = null
                        setup.remove(project)
                    })
    }

    function newChannel() {
        titleDescriptionDialog.onAccept = function(title, description) {
            setup.createProject(title, description)
        }
        titleDescriptionDialog.open()
    }

    function newProject() {
        showSaveWarning(translate(language.newProject), translate(language.dialogProjectNewWarning),
                        translate(language.dialogProjectNewSaveAndProceed),
                        translate(language.dialogProjectNewDiscardAndProceed), function() {
                            reset()
                            setup.clear()
                            setup.saveLocation = ""
                        })
    }

    function openProject() {
        showSaveWarning(translate(language.openProject), translate(language.dialogProjectOpenWarning),
                        translate(language.dialogProjectOpenSaveAndProceed),
                        translate(language.dialogProjectOpenDiscardAndProceed), function() {
                            projectOpenDialog.openWith(null)
                        })
    }

    function openManual() {
        var chosen = settings ? settings.language : ""
        if (chosen !== "en" && chosen !== "de")
            console.log("unhandled language")
        // The manual in the language the window shows: English for any other setting.
        var name = chosen === "de" ? "Handbuch.pdf" : "Manual.pdf"
        BackendService.openFile(BackendService.getExecutableLocation() + "/" + name)
    }

    function showAutoconfigResult(totalMeter, configuredMeters, gatewayConfiguredMap) {
        var text = translate(language.autoConfigTotalMeters) + totalMeter + "\n"
                 + translate(language.autoConfigConfiguredMeters) + configuredMeters
        for (var gatewayId in gatewayConfiguredMap)
            text += "\n" + gatewayConfiguredMap[gatewayId] + " " + translate(language.autoConfigConfiguredOnGateway) + gatewayId
        console.log(text)
        showResult(translate(language.autoConfigResult), text)
    }

    visible: true
    width: 1024
    height: 768
    title: Branding.fullName + " - "
           + (setup && setup.saveLocation !== "" ? Tools.fileName(setup.saveLocation) : translate(language.newProject))

    background: Background { theme: window.theme }

    onClosing: {
        if (doExit)
            return
        close.accepted = false
        showSaveWarning(translate(language.closeDialogTitle), translate(language.closeDialogDescription),
                        translate(language.closeDialogButtonSaveAndExit),
                        translate(language.closeDialogButtonDiscardAndExit), function() {
                            if (mbus)
                                mbus.disconnect()
                            doExit = true
                            window.close()
                        })
    }

    English { id: english }
    German { id: german }
    Theme { id: defaultTheme }
    SketchTheme { id: sketchTheme }
    TerminalTheme { id: terminalTheme }

    Connections {
        target: BackendService
        function onToast(text) { window.toast(text) }
        function onDialog(headline, body) { window.showResult(window.translateKey(headline), window.translateKey(body)) }
    }

    Connections {
        target: window.mbus
        ignoreUnknownSignals: true
        function onShowMbusError() {
            window.showBusError(window.translate(window.language.mbusErrorTitle),
                                window.translate(window.language.mbusErrorDescription), function() {
                                    if (!window.mbus)
                                        return
                                    window.mbus.mbuserror = false
                                    window.mbus.connect()
                                })
        }
        function onShowMbusMessageError() {
            window.showBusError(window.translate(window.language.mbusMessageErrorTitle),
                                window.translate(window.language.mbusErrorMessageDescription), function() {
                                    if (window.mbus)
                                        window.mbus.mbusMessageError = false
                                })
        }
        function onShowAutoconfigResult(totalMeter, configuredMeters, gatewayConfiguredMap) {
            window.showAutoconfigResult(totalMeter, configuredMeters, gatewayConfiguredMap)
        }
        function onShowAddressCollisions() {
            window.showResult(window.translate(window.language.addressCollisionTitle),
                              window.translate(window.language.addressCollisionText).arg(window.mbus.addressCollisions.join("\n")))
        }
    }

    // Takes the focus from whatever has it, so that an edit going on is left.
    function dropFocus() {
        focusSink.forceActiveFocus()
    }

    Item { id: focusSink }

    // A click on nothing in particular leaves the field being edited.
    MouseArea {
        anchors.fill: parent
        onPressed: {
            window.dropFocus()
            mouse.accepted = false
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 5
        spacing: 5

        TaveloMenuBar {
            id: menuBar
            objectName: "menuBar"
            busActive: window.mbus !== null
            Layout.fillWidth: true

            onNewChannel: window.newChannel()
            onNewProject: window.newProject()
            onOpenProject: window.openProject()
            onSaveProject: window.quickSave(null)
            onSaveProjectAs: projectSaveDialog.openWith(null)
            onExportCsv: csvSaveDialog.openWith(null)
            onExportReport: reportSaveDialog.openWith(null)
            onOpenKeyFile: keyFileDialog.openWith(null)
            onExitApplication: window.close()
            onLanguageChosen: window.settings.language = language
            onToggleLog: logPanel.visible = !logPanel.visible
            onSelectTheme: themeDialog.open()
            onShowLicenses: licenseDialog.open()
            onOpenManual: window.openManual()
            onShowAbout: aboutDialog.open()
        }

        TaveloSplitView {
            orientation: Qt.Vertical
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                SplitView.fillHeight: true
                spacing: 5

                StackView {
                    id: pages
                    objectName: "pageStack"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    initialItem: landingPage

                    pushEnter: Transition {
                        XAnimator { from: pages.width; to: 0; duration: 400; easing.type: Easing.OutCubic }
                    }
                    pushExit: Transition {
                        XAnimator { from: 0; to: -pages.width; duration: 400; easing.type: Easing.OutCubic }
                    }
                    popEnter: Transition {
                        XAnimator { from: -pages.width; to: 0; duration: 400; easing.type: Easing.OutCubic }
                    }
                    popExit: Transition {
                        XAnimator { from: 0; to: pages.width; duration: 400; easing.type: Easing.OutCubic }
                    }
                }

                // Back and next of the page shown.
                RowLayout {
                    readonly property string pageName: pages.currentItem ? pages.currentItem.pageName : ""
                    id: navigation
                    Layout.fillWidth: true

                    TaveloButton {
                        objectName: "exitButton"
                        visible: navigation.pageName === "landing"
                        text: window.translate(window.language.exitApplication)
                        toolTipText: window.translate(window.language.tooltipMainPageExitApplication)
                        onClicked: window.close()
                    }
                    TaveloButton {
                        objectName: "backButton"
                        visible: navigation.pageName === "serial" || navigation.pageName === "configuration"
                        text: window.translate(window.language.back)
                        toolTipText: navigation.pageName === "serial"
                                     ? window.translate(window.language.tooltipSerialPageBackButton)
                                     : window.translate(window.language.tooltipConfigurationBackButton)
                        enabled: !pages.busy
                        onClicked: {
                            if (navigation.pageName === "serial") {
                                window.mbus = null
                            } else if (window.mbus) {
                                window.mbus.disconnect()
                            }
                            pages.pop()
                        }
                    }
                    Item { Layout.fillWidth: true }
                    TaveloButton {
                        objectName: "nextButton"
                        visible: navigation.pageName === "serial"
                        text: window.translate(window.language.next)
                        toolTipText: window.translate(window.language.tooltipSerialPageNextButton)
                        enabled: !pages.busy
                        onClicked: {
                            if (pages.currentItem.connectBus())
                                pages.push(configurationPage, { mbus: window.mbus })
                        }
                    }
                }
            }

            LogPanel {
                id: logPanel
                objectName: "logPanel"
                visible: false
                model: logModel
                SplitView.preferredHeight: 100
                SplitView.minimumHeight: 40
            }
        }
    }

    Component {
        id: landingPage
        LandingPage {
            channels: window.setup.getProjectsModel()
            onOpenChannel: window.openChannel(project)
            onRemoveChannel: window.removeChannel(project)
        }
    }
    Component {
        id: serialPage
        SerialSelectPage {}
    }
    Component {
        id: configurationPage
        ConfigurationPage {}
    }

    TaveloFileDialog {
        id: projectSaveDialog
        objectName: "projectSaveDialog"
        fileMode: Platform.FileDialog.SaveFile
        defaultSuffix: "pro"
        nameFilters: ["Project files(*.pro)", "All files (*)"]
        onPathChosen: window.setup.save(path)
    }
    TaveloFileDialog {
        id: csvSaveDialog
        objectName: "csvSaveDialog"
        fileMode: Platform.FileDialog.SaveFile
        defaultSuffix: "csv"
        nameFilters: ["CSV Exports(*.csv)", "All files (*)"]
        onPathChosen: if (window.mbus) window.mbus.exportAsCSV(path)
    }
    TaveloFileDialog {
        id: reportSaveDialog
        objectName: "reportSaveDialog"
        fileMode: Platform.FileDialog.SaveFile
        defaultSuffix: "pdf"
        nameFilters: ["PDF (*.pdf)", "All files (*)"]
        onPathChosen: window.exportReport(path)
    }
    CommissioningReport { id: reportWriter }
    TaveloFileDialog {
        id: projectOpenDialog
        objectName: "projectOpenDialog"
        fileMode: Platform.FileDialog.OpenFile
        nameFilters: ["Project files(*.pro)", "All files (*)"]
        onPathChosen: {
            window.reset()
            window.setup.clear()
            window.setup.load(path)
        }
    }
    TaveloFileDialog {
        id: keyFileDialog
        objectName: "keyFileDialog"
        fileMode: Platform.FileDialog.OpenFile
        defaultSuffix: "csv"
        nameFilters: ["Project files(*.csv)", "All files (*)"]
        onPathChosen: window.setup.loadKeys(path)
    }

    WarningDialog { id: warningDialog; objectName: "warningDialog" }
    SaveWarningDialog { id: saveWarningDialog; objectName: "saveWarningDialog" }
    OptionDialog { id: optionDialog; objectName: "optionDialog" }
    YesNoDialog { id: yesNoDialog; objectName: "yesNoDialog" }
    BusErrorDialog { id: busErrorDialog; objectName: "busErrorDialog" }
    ResultDialog { id: resultDialog; objectName: "resultDialog" }
    TitleDescriptionDialog {
        id: titleDescriptionDialog
        objectName: "titleDescriptionDialog"
        title: window.translate(window.language.newConfiguration)
    }
    AddressDialog { id: addressDialog; objectName: "addressDialog" }
    ThemeDialog { id: themeDialog; objectName: "themeDialog"; settings: window.settings }
    LicenseDialog { id: licenseDialog; objectName: "licenseDialog" }
    AboutDialog { id: aboutDialog; objectName: "aboutDialog" }

    TaveloToast { id: toastPopup; objectName: "toast" }
}
