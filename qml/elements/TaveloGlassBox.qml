import QtQuick 2.15
import QtQuick.Controls 2.15

// Panel on a see-through background in the theme's colour, with a border.
Pane {
    id: box
    // Clicking the panel leaves a field being edited elsewhere.
    focusPolicy: Qt.ClickFocus

    background: Rectangle {
        color: Qt.rgba(window.theme.background.color.r, window.theme.background.color.g,
                       window.theme.background.color.b, window.theme.opacity)
        border.color: window.theme.border
    }
}
