import QtQuick 2.15

// A colour and the colour drawn on top of it when highlighted.
QtObject {
    property color color
    property color highlight
}
