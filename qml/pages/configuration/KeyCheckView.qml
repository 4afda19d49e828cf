import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Tavelo.Backend 1.0
import "../../elements"

// Everything that keeps a meter's data from being read, key-wise, one line each, with the
// step that resolves it. Bus steps queue on the line like any other command; the list is
// checked again when the line is idle.
ColumnLayout {
    id: view
    property var mbus: null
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
            height: 48
            color: window.theme.background.color
            border.color: window.theme.border
            radius: 3

            RowLayout {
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
                    onClicked: check.resolve(index)
                }
            }
        }
    }
}
