import QtQuick 2.15
import QtQuick.Controls 2.15

// Modal dialog centred on the window, in the theme's colours, with a bold title.
Dialog {
    id: dialog

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    padding: 12

    header: Text {
        visible: dialog.title !== ""
        text: dialog.title
        font.bold: true
        font.pixelSize: 16
        color: window.theme.text.color
        wrapMode: Text.Wrap
        padding: 12
        bottomPadding: 0
    }

    background: Rectangle {
        color: window.theme.background.color
        border.color: window.theme.border
        border.width: 1
    }

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.3)
    }
}
