import QtQuick 2.15
import QtQuick.Controls 2.15

// A short notice near the top of the window: fades in, stays 3.5 s, fades out. A new notice
// replaces the text and starts over.
Popup {
    id: toast
    property alias text: label.text

    function show(message) {
        label.text = message
        fade.restart()
        open()
    }

    parent: Overlay.overlay
    x: (parent.width - width) / 2
    y: 10
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    padding: 10
    opacity: 0

    contentItem: Text {
        id: label
        objectName: "toastText"
        color: window.theme.text.color
        wrapMode: Text.Wrap
        width: Math.min(implicitWidth, 600)
    }
    background: Rectangle {
        color: window.theme.background.color
        border.color: window.theme.highlight
        border.width: 2
        radius: 3
    }

    SequentialAnimation {
        id: fade
        NumberAnimation { target: toast; property: "opacity"; to: 1; duration: 250 }
        PauseAnimation { duration: 3500 }
        NumberAnimation { target: toast; property: "opacity"; to: 0; duration: 250 }
        ScriptAction { script: toast.close() }
    }
}
