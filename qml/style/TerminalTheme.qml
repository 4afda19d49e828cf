import QtQuick 2.15

// White on black. Every role that is white is bound to the one foreground colour, so changing
// it changes them together.
Theme {
    name: "Terminal"
    property color foreground: "white"

    highlight: foreground
    dirty: "#353535"
    border: foreground
    opacity: 1
    button.color: "black"
    button.highlight: foreground
    button.text.color: foreground
    button.text.highlight: "black"
    selection: text.color
    selectionText: background.color
    readOnly.color: "DimGray"
    tree.select.color: "DimGray"
    text.color: foreground
    text.highlight: "black"
    menu.hovered: "DimGray"
    menu.border: foreground
    background.color: "black"
    background.image: "qrc:/images/bg_circuit_board_black.svg"
}
