import QtQuick 2.15
import QtQuick.Controls 2.15

// Text shown read-only until double-clicked (left button) or right-clicked; then it is edited.
// Return stores the trimmed text through `committed` (blank text is not taken); losing the focus
// without Return shows the stored value again.
TextArea {
    id: control
    property string value
    signal committed(string text)

    function startEditing() {
        readOnly = false
        forceActiveFocus()
        selectAll()
    }

    function finishEditing() {
        readOnly = true
        text = Qt.binding(function() { return control.value })
    }

    text: value
    readOnly: true
    wrapMode: TextEdit.NoWrap
    color: window.theme.text.color
    selectionColor: window.theme.selection
    selectedTextColor: window.theme.selectionText
    placeholderTextColor: Qt.rgba(window.theme.text.color.r, window.theme.text.color.g, window.theme.text.color.b, 0.5)
    selectByMouse: !readOnly
    padding: 4

    background: Rectangle {
        color: control.readOnly ? "transparent" : window.theme.background.color
        border.color: control.readOnly ? "transparent" : window.theme.highlight
        border.width: 2
    }

    Keys.onPressed: {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true
            var trimmed = text.trim()
            if (control.readOnly || trimmed.length === 0)
                return
            committed(trimmed)
            finishEditing()
            focus = false
        } else if (event.key === Qt.Key_Escape && !control.readOnly) {
            event.accepted = true
            finishEditing()
            focus = false
        }
    }

    onActiveFocusChanged: {
        if (!activeFocus && !readOnly)
            finishEditing()
    }

    MouseArea {
        anchors.fill: parent
        enabled: control.readOnly
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        // A click here ends an edit going on in another field, as a click anywhere else does.
        onPressed: window.dropFocus()
        onClicked: {
            if (mouse.button === Qt.RightButton)
                control.startEditing()
        }
        onDoubleClicked: {
            if (mouse.button === Qt.LeftButton)
                control.startEditing()
        }
    }
}
