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

    // A text already in the language shown.
    function showText(text) {
        toastPopup.show(text)
    }

    // A medium name of the medium table in the language shown.
    function mediumText(name) {
        if (typeof name !== "string")
            return ""
        var translated = language.mediumNames[name]
        return translated !== undefined ? translated : name
    }

    // How a bus action ended, as the bus tells it (GuiMbus::notify).
    function showNotice(keys, args) {
        toastPopup.show(Tools.noticeText(translateKey, keys, args))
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
        var result = reportWriter.exportReport(setup, activeProject, path, language,
                                               settings && settings.language === "de" ? "de" : "en")
        showExport(result, translate(language.reportWritten), translate(language.reportFailed),
                   translate(language.reportExportedTo).arg(result.path).arg(result.htmlPath))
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

    // Asks before the open project is replaced or left, unless nothing has changed since it was
    // last saved or opened.
    function showSaveWarning(title, text, saveText, proceedText, proceed) {
        if (!setup.checkModified()) {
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

    // Saves where the project was last saved or opened, or asks where. `then` (exit, new, open)
    // runs only once the project is saved.
    function quickSave(then) {
        if (setup.saveLocation !== "")
            afterSave(setup.save(), then)
        else
            projectSaveDialog.openWith(then)
    }

    function saveAs(path, then) {
        afterSave(setup.save(path), then)
    }

    function afterSave(saved, then) {
        if (!saved) {
            showSaveFailure(then)
            return
        }
        toastPopup.show(translate(language.projectSaved).arg(setup.saveLocation))
        if (then)
            then()
    }

    // Nothing that was to follow the save happens; another place may be chosen.
    function showSaveFailure(then) {
        var failure = setup.lastFailure()
        showFileReport(translate(language.fileSaveFailedTitle),
                       translate(language.fileSaveFailed).arg(failure.path).arg(fileProblemText(failure))
                           .arg(translate(language.saveProjectAs)),
                       translate(language.saveProjectAs), function() { projectSaveDialog.openWith(then) })
    }

    // Why a file could not be read or written, in the language shown.
    function fileProblemText(failure) {
        var text = translateKey(failure.problem)
        return failure.detail ? text + " (" + failure.detail + ")" : text
    }

    // A report that arrives while another is shown (an opener fails seconds later) waits its
    // turn, so none is lost.
    property var pendingReports: []

    function showFileReport(title, text, actionText, onAction) {
        var report = { title: title, text: text, actionText: actionText ? actionText : "",
                       onAction: onAction ? onAction : null }
        if (fileReportDialog.visible)
            pendingReports.push(report)
        else
            presentReport(report)
    }

    function presentReport(report) {
        fileReportDialog.title = report.title
        fileReportDialog.description = report.text
        fileReportDialog.actionText = report.actionText
        fileReportDialog.onAction = report.onAction
        fileReportDialog.open()
    }

    // Only a file that can be read as a project replaces the open one.
    function openProjectFile(path) {
        if (!setup.open(path, function() { reset() }))
            showOpenFailure(setup.lastFailure(), false)
    }

    function showOpenFailure(failure, atStart) {
        showFileReport(translate(language.fileOpenFailedTitle),
                       translate(atStart ? language.fileOpenFailedAtStart : language.fileOpenFailed)
                           .arg(failure.path).arg(fileProblemText(failure)))
    }

    // Counts, and each line that gave no key with its reason; never a key.
    function importKeys(path) {
        var summary = setup.loadKeys(path)
        if (summary.problem !== "") {
            showFileReport(translate(language.keyImportTitle),
                           translate(language.keyImportFailed).arg(summary.path).arg(fileProblemText(summary)))
            return
        }
        var lines = [translate(language.keyImportCounts).arg(summary.path).arg(summary.added)
                     .arg(summary.replaced).arg(summary.unchanged)]
        if (summary.added + summary.replaced + summary.unchanged === 0)
            lines.push("", translate(language.keyImportNoKey))
        if (summary.proven > 0)
            lines.push("", translate(language.keyImportProven).arg(summary.proven))
        if (summary.notOpening > 0)
            lines.push("", translate(language.keyImportNotOpening).arg(summary.notOpening))
        var skipped = summary.skipped
        if (skipped.length > 0)
            lines.push("", translate(language.keyImportSkipped).arg(skipped.length))
        var shown = Math.min(skipped.length, 100)
        for (var i = 0; i < shown; ++i) {
            var reason = translateKey(skipped[i].reason)
            for (var a = 0; a < skipped[i].args.length; ++a)
                reason = reason.arg(skipped[i].args[a])
            lines.push(translate(language.keyImportLine).arg(skipped[i].line).arg(reason))
        }
        if (skipped.length > shown)
            lines.push(translate(language.keyImportMore).arg(skipped.length - shown))
        showFileReport(translate(language.keyImportTitle), lines.join("\n"))
    }

    function exportCsv(path) {
        if (mbus)
            showExport(mbus.exportAsCSV(path), translate(language.csvExportedTitle),
                       translate(language.csvExportFailedTitle))
    }

    // An export's outcome: where the file went, with a way to its folder, or why it did not.
    function showExport(result, doneTitle, failedTitle, doneText) {
        if (result.problem !== "") {
            showFileReport(failedTitle, translate(language.exportFailed).arg(result.path).arg(fileProblemText(result)))
            return
        }
        showFileReport(doneTitle, doneText ? doneText : translate(language.exportedTo).arg(result.path),
                       BackendService.canOpenFiles() ? translate(language.showFolder) : "",
                       function() { BackendService.showInFolder(result.path) })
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

    // File > Recent Projects: asks about unsaved changes as Open Project does.
    function openRecentProject(path) {
        showSaveWarning(translate(language.openProject), translate(language.dialogProjectOpenWarning),
                        translate(language.dialogProjectOpenSaveAndProceed),
                        translate(language.dialogProjectOpenDiscardAndProceed), function() {
                            openProjectFile(path)
                        })
    }

    // Where the window stood at the last exit; the default size when nothing usable is stored.
    function restoreGeometry() {
        var stored = BackendService.preferences.windowGeometry
        if (stored.width >= 640 && stored.height >= 480) {
            width = stored.width
            height = stored.height
        }
        if (stored.x !== undefined && stored.y !== undefined) {
            x = stored.x
            y = stored.y
        }
    }

    function storeGeometry() {
        var stored = BackendService.preferences.windowGeometry
        stored.x = x
        stored.y = y
        stored.width = width
        stored.height = height
        BackendService.preferences.windowGeometry = stored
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
    // A leading "*" on the file's name: there are unsaved changes.
    title: Branding.fullName + " - " + (setup && setup.modified ? "*" : "")
           + (setup && setup.saveLocation !== "" ? Tools.fileName(setup.saveLocation) : translate(language.newProject))

    // The project of the last session could not be read: the window comes up with a new one and
    // says why.
    Component.onCompleted: {
        restoreGeometry()
        var failure = BackendService.takeStartupFailure()
        if (failure.path !== undefined)
            showOpenFailure(failure, true)
    }

    background: Background { theme: window.theme }

    onClosing: {
        if (doExit) {
            storeGeometry()
            return
        }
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
        function onOpenFileFailed(path, problem) {
            window.showFileReport(window.translate(window.language.openFileFailedTitle),
                                  window.translate(window.language.openFileFailed).arg(window.translateKey(problem)).arg(path))
        }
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
        function onNotice(keys, args) { window.showNotice(keys, args) }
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
            onOpenRecentProject: window.openRecentProject(path)
            onOpenSettings: settingsDialog.open()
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
                userModel: userLogModel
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
        onPathChosen: window.saveAs(path, then)
    }
    TaveloFileDialog {
        id: csvSaveDialog
        objectName: "csvSaveDialog"
        fileMode: Platform.FileDialog.SaveFile
        defaultSuffix: "csv"
        nameFilters: ["CSV Exports(*.csv)", "All files (*)"]
        onPathChosen: window.exportCsv(path)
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
        onPathChosen: window.openProjectFile(path)
    }
    TaveloFileDialog {
        id: keyFileDialog
        objectName: "keyFileDialog"
        fileMode: Platform.FileDialog.OpenFile
        defaultSuffix: "csv"
        nameFilters: [window.translate(window.language.keyFileFilter), "All files (*)"]
        onPathChosen: window.importKeys(path)
    }

    WarningDialog { id: warningDialog; objectName: "warningDialog" }
    SaveWarningDialog { id: saveWarningDialog; objectName: "saveWarningDialog" }
    OptionDialog { id: optionDialog; objectName: "optionDialog" }
    YesNoDialog { id: yesNoDialog; objectName: "yesNoDialog" }
    BusErrorDialog { id: busErrorDialog; objectName: "busErrorDialog" }
    ResultDialog { id: resultDialog; objectName: "resultDialog" }
    FileReportDialog {
        id: fileReportDialog
        objectName: "fileReportDialog"
        onClosed: if (window.pendingReports.length > 0) window.presentReport(window.pendingReports.shift())
    }
    TitleDescriptionDialog {
        id: titleDescriptionDialog
        objectName: "titleDescriptionDialog"
        title: window.translate(window.language.newConfiguration)
    }
    AddressDialog { id: addressDialog; objectName: "addressDialog" }
    ThemeDialog { id: themeDialog; objectName: "themeDialog"; settings: window.settings }
    LicenseDialog { id: licenseDialog; objectName: "licenseDialog" }
    AboutDialog { id: aboutDialog; objectName: "aboutDialog" }
    SettingsDialog { id: settingsDialog; objectName: "settingsDialog"; settings: window.settings }

    TaveloToast { id: toastPopup; objectName: "toast" }
}
