import QtQuick 2.15

// Colours of a button: face, pressed face, and its text on each.
QtObject {
    property color color
    property color highlight
    property ThemeColors text: ThemeColors {}
}
