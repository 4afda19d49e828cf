import QtQuick 2.15

// The colour roles every screen draws with. The values here are the "Default" theme; the other
// themes override them.
QtObject {
    property string name: "Default"
    property color highlight: "#0066FF"
    property color dirty: "yellow"
    property color border: "#c2c2c2"
    property real opacity: 0.85
    property ThemeButton button: ThemeButton {
        color: "#f6f6f6"
        highlight: "#d6d6d6"
        text.color: "black"
        text.highlight: "white"
    }
    property color selection: highlight
    property color selectionText: "white"
    property ThemeSpacing spacing: ThemeSpacing {}
    property ThemeColors readOnly: ThemeColors { color: "lightGray" }
    property ThemeTree tree: ThemeTree { select.color: "lightblue" }
    property ThemeColors text: ThemeColors {
        color: "black"
        highlight: "white"
    }
    property ThemeMenu menu: ThemeMenu {
        hovered: "lightGrey"
        border: "#c2c2c2"
    }
    property ThemeBackground background: ThemeBackground {
        color: "white"
        image: "qrc:/images/background.svg"
    }
}
