import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Tavelo.Backend 1.0
import "../../elements"

// Everything that keeps a meter's data from being read, key-wise, one line each, with the
// step that resolves it. Bus steps queue on the line like any other command; the list is
// checked again when the line is idle. Where the gateway forwarded the meter's telegram
// unopened, the line says what the store's key does with it: it is proven before it is
// written, and a key that does not open it is removed or replaced by one that does.
ColumnLayout {
    id: view
    property var mbus: null
    property var actions: null
    property var setup: null
    readonly property bool busIdle: !!mbus && mbus.idle
    property alias check: check

    function kindText(kind) {
        switch (kind) {
        case KeyCheck.KindMissingKey: return window.translate(window.language.keyCheckMissing)
        case KeyCheck.KindWrongKey: return window.translate(window.language.keyCheckWrong)
        case KeyCheck.KindStaleKey: return window.translate(window.language.keyCheckStale)
        case KeyCheck.KindKeyMismatch: return window.translate(window.language.keyCheckMismatch)
        }
        return "???"
    }

    function actionText(action) {
        switch (action) {
        case KeyCheck.ActionSetKey: return window.translate(window.language.keyCheckSetKey)
        case KeyCheck.ActionReadAgain: return window.translate(window.language.keyCheckReadAgain)
        case KeyCheck.ActionRemoveKey: return window.translate(window.language.keyCheckRemoveKey)
        }
        return ""
    }

    // Red that stays readable on the Terminal theme's black.
    readonly property color warningColor: window.theme.name === "Terminal" ? "#ff6060" : "#c62828"

    function proofText(proof, keyName, failedCheck) {
        // "ABC 12345678" is one name: not broken between its parts.
        keyName = keyName.replace(/ /g, "\u00a0")
        if (proof === KeyCheck.ProofOpens)
            return window.translate(window.language.keyCheckProofOpens).arg(keyName)
        if (proof !== KeyCheck.ProofDoesNotOpen)
            return ""
        var why = failedCheck === KeyCheck.CheckNoFillerStart ? window.translate(window.language.keyCheckWrongFiller)
                : failedCheck === KeyCheck.CheckRecordsUnparsable ? window.translate(window.language.keyCheckWrongRecords) : ""
        return window.translate(window.language.keyCheckProofWrong).arg(keyName) + (why === "" ? "" : " " + why)
    }

    // A line's action: Set Key writes to the gateway and Read Again reads the meter, which the
    // page's status line names while it runs.
    function resolveOnBus(row) {
        if (actions)
            actions.startActivity("busActivityKeyCheck")
        check.resolve(row)
    }

    // Removing a key the store gives a meter asks first; a stale entry goes at once.
    function removeKey(row, kind, keyName, meterId) {
        if (kind === KeyCheck.KindStaleKey) {
            check.resolve(row)
            return
        }
        window.showYesNo(window.translate(window.language.keyCheckRemoveTitle),
                         window.translate(window.language.keyCheckRemoveQuestion).arg(keyName).arg(meterId),
                         function() { check.resolve(row) })
    }

    spacing: window.theme.spacing.vertical

    KeyCheck {
        id: check
        objectName: "keyCheck"
        bus: view.mbus
        setup: view.setup
    }

    RowLayout {
        Layout.fillWidth: true
        Text {
            Layout.fillWidth: true
            text: check.count === 0 ? window.translate(window.language.keyCheckNothing) : ""
            color: window.theme.text.color
        }
        TaveloButton {
            objectName: "keyCheckRefresh"
            text: window.translate(window.language.keyCheckRefresh)
            onClicked: check.refresh()
        }
    }

    ListView {
        id: list
        objectName: "keyCheckList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        model: check
        spacing: 4
        ScrollBar.vertical: ScrollBar {}

        delegate: Rectangle {
            width: list.width - 12
            height: Math.max(48, lineRow.implicitHeight + 12)
            color: window.theme.background.color
            border.color: window.theme.border
            radius: 3

            RowLayout {
                id: lineRow
                anchors.fill: parent
                anchors.margins: 6
                spacing: 10

                Rectangle {
                    Layout.preferredWidth: 8
                    Layout.fillHeight: true
                    radius: 2
                    color: model.kind === KeyCheck.KindStaleKey ? "#9e9e9e"
                         : model.kind === KeyCheck.KindKeyMismatch ? "#f9a825" : "#c62828"
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        text: view.kindText(model.kind)
                        font.bold: true
                        color: window.theme.text.color
                        elide: Text.ElideRight
                    }
                    Text {
                        Layout.fillWidth: true
                        text: model.gatewayId !== ""
                              ? window.translate(window.language.reportMeter) + " " + model.meterId + " (" + model.manufacturer + ")  \u2192  "
                                + window.translate(window.language.reportReceiver) + " " + model.gatewayId
                              : model.subject
                        color: window.theme.text.color
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "keyCheckProof"
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: view.proofText(model.proof, model.keyName, model.failedCheck)
                        color: model.proof === KeyCheck.ProofOpens ? window.theme.text.color : view.warningColor
                        font.italic: true
                        wrapMode: Text.Wrap
                    }
                }
                Text {
                    visible: model.action === KeyCheck.ActionNone
                    text: window.translate(window.language.keyCheckNoKey)
                    color: window.theme.text.color
                    opacity: 0.7
                }
                TaveloButton {
                    objectName: "keyCheckAction"
                    visible: model.action !== KeyCheck.ActionNone
                    text: view.actionText(model.action)
                    // The key store is ours to change at any time; the line only while idle.
                    enabled: model.action === KeyCheck.ActionRemoveKey || view.busIdle
                    onClicked: model.action === KeyCheck.ActionRemoveKey
                               ? view.removeKey(index, model.kind, model.keyName, model.meterId)
                               : view.resolveOnBus(index)
                }
                TaveloButton {
                    objectName: "keyCheckTypeKey"
                    visible: model.proof === KeyCheck.ProofDoesNotOpen || model.proof === KeyCheck.ProofNoKey
                    text: window.translate(model.proof === KeyCheck.ProofNoKey ? window.language.keyCheckEnterKey
                                                                                : window.language.keyCheckReplaceKey)
                    onClicked: typeKeyDialog.ask(index, model.meterId)
                }
            }
        }
    }

    // A key typed for one meter, tried on its telegram before it goes into the store.
    TaveloDialog {
        id: typeKeyDialog
        objectName: "keyCheckTypeDialog"
        property int row: -1
        property string meterId: ""
        property string outcome: ""

        function ask(line, meter) {
            row = line
            meterId = meter
            outcome = ""
            keyInput.text = ""
            open()
            keyInput.forceActiveFocus()
        }

        function tryKey() {
            var result = check.replaceKey(row, keyInput.text)
            if (result === KeyCheck.ReplacementStored) {
                close()
                window.showResult(title, window.translate(window.language.keyCheckTypeStored))
                return
            }
            outcome = result === KeyCheck.ReplacementInvalid ? window.translate(window.language.keyCheckTypeInvalid)
                    : result === KeyCheck.ReplacementDoesNotOpen ? window.translate(window.language.keyCheckTypeDoesNotOpen)
                    : window.translate(window.language.keyCheckTypeNoTelegram)
        }

        title: window.translate(window.language.keyCheckTypeTitle).arg(meterId)
        width: Math.min(520, window.width - 40)

        contentItem: ColumnLayout {
            spacing: 8
            Text {
                Layout.fillWidth: true
                text: window.translate(window.language.keyCheckTypeText)
                color: window.theme.text.color
                wrapMode: Text.Wrap
            }
            TaveloTextField {
                id: keyInput
                objectName: "keyCheckKeyInput"
                Layout.fillWidth: true
                font.family: "monospace"
                // The key is a secret: masked once the field is left, emptied when the dialog closes.
                echoMode: TextInput.PasswordEchoOnEdit
                validator: RegularExpressionValidator { regularExpression: /^[0-9A-Fa-f\s]*$/ }
                onAccepted: typeKeyDialog.tryKey()
                onTextEdited: typeKeyDialog.outcome = ""
            }
            Text {
                objectName: "keyCheckTypeOutcome"
                Layout.fillWidth: true
                visible: typeKeyDialog.outcome !== ""
                text: typeKeyDialog.outcome
                color: view.warningColor
                wrapMode: Text.Wrap
            }
        }

        footer: DialogButtonRow {
            TaveloButton {
                objectName: "keyCheckTypeCancel"
                text: window.translate(window.language.cancel)
                onClicked: typeKeyDialog.close()
            }
            Item { Layout.fillWidth: true }
            TaveloButton {
                objectName: "keyCheckTypeTry"
                text: window.translate(window.language.keyCheckTryKey)
                onClicked: typeKeyDialog.tryKey()
            }
        }

        onClosed: keyInput.text = ""
    }
}
