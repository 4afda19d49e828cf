import QtQuick 2.15

// The window's background: the theme's colour with its picture on top, filling and cropped.
Rectangle {
    property var theme

    color: theme.background.color

    Image {
        anchors.fill: parent
        source: parent.theme.background.image
        sourceSize: Qt.size(817, 772)
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
    }
}
