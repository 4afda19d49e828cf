import QtQuick 2.15

QtObject {
    property color hovered
    property color border
}
