import QtQuick 2.15
import QtQuick.Controls 2.15

SplitView {
    id: split

    handle: Rectangle {
        implicitWidth: 5
        implicitHeight: 5
        color: SplitHandle.pressed || SplitHandle.hovered ? window.theme.highlight : window.theme.border
    }
}
