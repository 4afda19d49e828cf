import QtQuick 2.15
import QtQuick.Controls 2.15

Frame {
    background: Rectangle {
        color: "transparent"
        border.color: window.theme.border
    }
}
