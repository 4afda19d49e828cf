import QtQuick 2.15

// Black and white with red highlights.
Theme {
    name: "Sketch"
    highlight: "red"
    border: "black"
    button.color: "black"
    button.highlight: "white"
    button.text.color: "white"
    button.text.highlight: "black"
    menu.hovered: "DimGray"
    menu.border: "white"
}
