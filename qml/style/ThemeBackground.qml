import QtQuick 2.15

QtObject {
    property color color
    property url image
}
