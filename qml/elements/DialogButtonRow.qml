import QtQuick 2.15
import QtQuick.Layouts 1.15

// The row of buttons at the foot of a dialog, inside its frame.
Item {
    default property alias buttons: row.data

    implicitHeight: row.implicitHeight + 12
    implicitWidth: row.implicitWidth + 24

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 10
    }
}
