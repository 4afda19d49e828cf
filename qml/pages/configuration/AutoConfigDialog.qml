import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../../elements"

// Automatic configuration in steps: the options, the plan (one row per heard meter, the rows
// that write can be unticked), applying it with its progress, and what became of each row.
// Nothing is written before Apply.
TaveloDialog {
    id: dialog
    property var mbus: null
    // "options", "planning", "plan", "applying", "result"
    property string phase: "options"
    property var plan: ({})
    property var ticked: []
    property var progress: ({ done: 0, total: 0, secondsLeft: -1, meter: "" })
    // The options, kept while the program runs.
    property bool rebalance: false
    property int rebalanceDb: 10
    property bool skipEncryptedWithoutKey: false
    property bool useMinRssi: false
    property int minRssi: -90

    // Opens on its first step; clearRssi is the page's own question before clearing.
    property var onClearRssi: null

    function start() {
        phase = "options"
        plan = ({})
        open()
    }

    function tr(key) {
        return window.translateKey(key)
    }

    function fill(text, args) {
        for (var n = args.length; n >= 1; --n)
            text = text.split("%" + n).join(args[n - 1])
        return text
    }

    function capitalised(name) {
        return name.charAt(0).toUpperCase() + name.slice(1)
    }

    function rows() {
        return plan && plan.rows ? plan.rows : []
    }

    function results() {
        return plan && plan.results ? plan.results : []
    }

    function count(list, key, value) {
        var n = 0
        for (var i = 0; i < list.length; ++i)
            n += list[i][key] === value ? 1 : 0
        return n
    }

    function tickedCount() {
        var n = 0
        var list = rows()
        for (var i = 0; i < list.length; ++i)
            n += list[i].writes && ticked[i] ? 1 : 0
        return n
    }

    function makePlan() {
        phase = "planning"
        mbus.planAutoConfig({ rebalanceDb: rebalance ? rebalanceDb : 0,
                              skipEncryptedWithoutKey: skipEncryptedWithoutKey,
                              useMinRssi: useMinRssi, minRssi: minRssi })
    }

    function apply() {
        phase = "applying"
        progress = { done: 0, total: tickedCount(), secondsLeft: -1, meter: "" }
        mbus.applyAutoConfigPlan(ticked)
    }

    function atRssi(gateway, rssi) {
        return gateway === "" ? "" : fill(tr("autoConfigAtRssi"), [gateway, rssi])
    }

    function actionText(row) {
        if (row.action === "add")
            return tr("autoConfigActionAdd")
        if (row.action === "move")
            return fill(tr("autoConfigActionMove"), [atRssi(row.from, row.fromRssi)])
        return tr("autoConfigActionLeaveOut")
    }

    function reasonText(row) {
        return fill(tr("autoConfigReason" + capitalised(row.reason)),
                    [row.reason === "alreadyWhitelisted" ? row.from : row.gateway, row.fromRssi])
    }

    function noteText(index) {
        var row = rows()[index]
        var result = results()[index]
        if (!result)
            return row.writes ? "" : reasonText(row)
        if (result.outcome === "done")
            return tr("autoConfigOutcomeDone")
        if (result.outcome === "failed")
            return fill(tr("autoConfigOutcomeFailed"), [fill(tr("autoConfigWhy" + capitalised(result.why)), result.whyArgs)])
        return result.why === "leftOut" ? reasonText(row)
                                        : fill(tr("autoConfigOutcomeSkipped"), [tr("autoConfigWhy" + capitalised(result.why))])
    }

    function summaryText() {
        var list = rows()
        if (phase === "result") {
            var r = results()
            return fill(tr("autoConfigResultSummary"), [count(r, "outcome", "done"), count(r, "outcome", "failed"),
                                                        count(r, "outcome", "skipped") - count(list, "writes", false)])
        }
        var adds = count(list, "action", "add")
        var moves = count(list, "action", "move")
        var text = fill(tr("autoConfigPlanSummary"), [plan.totalMeters, adds, moves, list.length - adds - moves])
        return phase === "plan" ? text + " " + tr("autoConfigPlanHint") : text
    }

    function progressText() {
        var parts = [fill(tr("autoConfigApplying"), [progress.meter, progress.done, progress.total])]
        if (progress.secondsLeft >= 0)
            parts.push(progress.secondsLeft < 90 ? fill(tr("progressSecondsLeft"), [progress.secondsLeft])
                                                 : fill(tr("progressMinutesLeft"), [Math.round(progress.secondsLeft / 60)]))
        return parts.join(" · ")
    }

    title: phase === "result" ? window.translate(window.language.autoConfigResult)
                              : window.translate(window.language.autoConfigDialogTitle)
    width: Math.min(window.width - 60, phase === "options" ? 720 : 1300)
    // A fixed height in every step: following the implicit height of wrapped texts loops.
    height: Math.min(window.height - 60, phase === "options" ? 640 : 720)
    closePolicy: phase === "options" || phase === "plan" || phase === "result" ? Popup.CloseOnEscape : Popup.NoAutoClose

    Connections {
        target: dialog.mbus
        function onAutoConfigPlanned(planned) {
            if (dialog.phase !== "planning")
                return
            var ticks = []
            for (var i = 0; i < planned.rows.length; ++i)
                ticks.push(planned.rows[i].writes)
            dialog.ticked = ticks
            dialog.plan = planned
            dialog.phase = "plan"
        }
        function onAutoConfigProgress(done, total, secondsLeft, meter) {
            dialog.progress = { done: done, total: total, secondsLeft: secondsLeft, meter: meter }
        }
        function onAutoConfigApplied(outcome) {
            if (dialog.phase !== "applying")
                return
            dialog.plan = outcome
            dialog.phase = "result"
        }
        // A plan that could not be made ends with the backend's message; the dialog goes back.
        function onAutoWhitelistRunningChanged() {
            if (!dialog.mbus.autoConfigRunning && dialog.phase === "planning")
                dialog.phase = "options"
        }
    }

    contentItem: ColumnLayout {
        spacing: window.theme.spacing.vertical

        // The options and what to check first.
        ColumnLayout {
            visible: dialog.phase === "options" || dialog.phase === "planning"
            Layout.fillWidth: true
            spacing: 8

            Text {
                Layout.fillWidth: true
                text: window.translate(window.language.autoConfigDialogDescription).trim() + "\n\n"
                      + window.translate(window.language.autoConfigPlanFirst)
                color: window.theme.text.color
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                TaveloCheckBox {
                    objectName: "autoConfigRebalance"
                    Layout.fillWidth: true
                    text: dialog.tr("autoConfigOptionRebalance")
                    checked: dialog.rebalance
                    onToggled: dialog.rebalance = checked
                }
                TaveloTextField {
                    objectName: "autoConfigRebalanceDb"
                    Layout.preferredWidth: 70
                    enabled: dialog.rebalance
                    text: dialog.rebalanceDb
                    validator: IntValidator { bottom: 1; top: 100 }
                    invalid: !acceptableInput
                    onTextEdited: if (acceptableInput) dialog.rebalanceDb = parseInt(text)
                }
            }
            TaveloCheckBox {
                objectName: "autoConfigSkipEncrypted"
                Layout.fillWidth: true
                text: dialog.tr("autoConfigOptionSkipEncrypted")
                checked: dialog.skipEncryptedWithoutKey
                onToggled: dialog.skipEncryptedWithoutKey = checked
            }
            RowLayout {
                Layout.fillWidth: true
                TaveloCheckBox {
                    objectName: "autoConfigMinRssi"
                    Layout.fillWidth: true
                    text: dialog.tr("autoConfigOptionMinRssi")
                    checked: dialog.useMinRssi
                    onToggled: dialog.useMinRssi = checked
                }
                TaveloTextField {
                    objectName: "autoConfigMinRssiValue"
                    Layout.preferredWidth: 70
                    enabled: dialog.useMinRssi
                    text: dialog.minRssi
                    validator: IntValidator { bottom: -150; top: 0 }
                    invalid: !acceptableInput
                    onTextEdited: if (acceptableInput) dialog.minRssi = parseInt(text)
                }
            }
            Text {
                objectName: "autoConfigPlanning"
                visible: dialog.phase === "planning"
                Layout.fillWidth: true
                text: dialog.tr("autoConfigPlanning")
                color: window.theme.text.color
                font.bold: true
                wrapMode: Text.Wrap
            }
        }

        // The plan, and once applied what became of each row.
        Text {
            objectName: "autoConfigSummary"
            visible: dialog.phase === "plan" || dialog.phase === "applying" || dialog.phase === "result"
            Layout.fillWidth: true
            text: visible ? dialog.summaryText() : ""
            color: window.theme.text.color
            wrapMode: Text.Wrap
        }
        ListView {
            id: table
            objectName: "autoConfigRows"
            readonly property var widths: [34, 84, 230, 160, 180, 120]
            readonly property var titles: ["", "autoConfigColumnMeter", "autoConfigColumnPlan", "autoConfigColumnReceiver",
                                           "autoConfigColumnBestOther", "autoConfigColumnKey", "autoConfigColumnNote"]
            visible: dialog.phase === "plan" || dialog.phase === "applying" || dialog.phase === "result"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: visible ? dialog.rows().length : 0
            headerPositioning: ListView.OverlayHeader
            ScrollBar.vertical: ScrollBar {}

            function cellWidth(column) {
                return column < widths.length ? widths[column] : Math.max(160, table.width - 808)
            }

            header: Row {
                z: 2
                Repeater {
                    model: table.titles.length
                    Rectangle {
                        width: table.cellWidth(index)
                        height: 30
                        color: window.theme.button.color
                        border.color: window.theme.border
                        Text {
                            anchors.fill: parent
                            anchors.margins: 4
                            text: table.titles[index] === "" ? "" : dialog.tr(table.titles[index])
                            font.bold: true
                            color: window.theme.button.text.color
                            elide: Text.ElideRight
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
            }
            delegate: Row {
                readonly property var row: dialog.rows()[index]
                readonly property var result: dialog.results()[index]
                readonly property bool failed: !!result && result.outcome === "failed"
                readonly property var cells: [row.meter, dialog.actionText(row), dialog.atRssi(row.gateway, row.rssi),
                                              dialog.atRssi(row.bestOther, row.bestOtherRssi),
                                              dialog.tr("autoConfigKey" + dialog.capitalised(row.key)),
                                              dialog.noteText(index)]
                Item {
                    width: table.cellWidth(0)
                    height: 32
                    TaveloCheckBox {
                        objectName: "autoConfigTick" + index
                        anchors.centerIn: parent
                        visible: row.writes
                        enabled: dialog.phase === "plan"
                        checked: !!dialog.ticked[index]
                        onToggled: {
                            var ticks = dialog.ticked.slice()
                            ticks[index] = checked
                            dialog.ticked = ticks
                        }
                    }
                }
                Repeater {
                    model: cells.length
                    Text {
                        width: table.cellWidth(index + 1)
                        height: 32
                        leftPadding: 4
                        rightPadding: 4
                        text: cells[index]
                        color: failed && index === cells.length - 1 ? (window.theme.name === "Terminal" ? "#ff6060" : "#c00000")
                             : window.theme.text.color
                        opacity: row.writes ? 1 : 0.75
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }

        // Applying: what is done, how many, how long it still takes.
        RowLayout {
            visible: dialog.phase === "applying"
            Layout.fillWidth: true
            spacing: 8
            ProgressBar {
                objectName: "autoConfigProgressBar"
                Layout.fillWidth: true
                from: 0
                to: Math.max(1, dialog.progress.total)
                value: dialog.progress.done
            }
            Text {
                objectName: "autoConfigProgressText"
                text: dialog.phase === "applying" ? dialog.progressText() : ""
                color: window.theme.text.color
            }
        }
        // The options stand at the top of their step's height.
        Item {
            visible: dialog.phase === "options" || dialog.phase === "planning"
            Layout.fillHeight: true
        }
    }

    footer: DialogButtonRow {
        TaveloButton {
            objectName: "autoConfigClearRssiButton"
            visible: dialog.phase === "options"
            text: window.translate(window.language.autoConfigClearSignals)
            onClicked: {
                dialog.close()
                if (dialog.onClearRssi)
                    dialog.onClearRssi()
            }
        }
        Item { Layout.fillWidth: true }
        TaveloButton {
            objectName: "autoConfigAbortButton"
            visible: dialog.phase === "applying"
            text: dialog.tr("autoConfigAbort")
            onClicked: dialog.mbus.abortAutoConfig()
        }
        TaveloButton {
            objectName: "autoConfigCancelButton"
            visible: dialog.phase === "options" || dialog.phase === "plan"
            text: window.translate(window.language.cancel)
            onClicked: dialog.close()
        }
        TaveloButton {
            objectName: "autoConfigPlanButton"
            visible: dialog.phase === "options" || dialog.phase === "planning"
            enabled: dialog.phase === "options" && !!dialog.mbus && dialog.mbus.idle
            text: dialog.tr("autoConfigMakePlan")
            onClicked: dialog.makePlan()
        }
        TaveloButton {
            objectName: "autoConfigApplyButton"
            visible: dialog.phase === "plan"
            enabled: dialog.tickedCount() > 0
            text: dialog.fill(dialog.tr("autoConfigApply"), [dialog.tickedCount()])
            onClicked: dialog.apply()
        }
        TaveloButton {
            objectName: "autoConfigCloseButton"
            visible: dialog.phase === "result"
            text: window.translate(window.language.close)
            onClicked: dialog.close()
        }
    }
}
