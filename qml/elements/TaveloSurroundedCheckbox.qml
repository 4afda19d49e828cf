import QtQuick 2.15

// A check box inside a frame, so its label reads as a field of its own.
TaveloFrame {
    id: frame
    property alias checked: box.checked
    property alias text: box.text
    property alias dirty: box.dirty
    property alias checkBox: box
    signal toggled()

    padding: 2
    TaveloCheckBox {
        id: box
        anchors.left: parent.left
        anchors.right: parent.right
        enabled: frame.enabled
        onToggled: frame.toggled()
    }
}
