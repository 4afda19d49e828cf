import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Menu entry with an optional shortcut. The shortcut works application-wide, also while the
// menu is closed, and is shown at the item's right.
MenuItem {
    id: control
    property string shortcut: ""

    implicitHeight: menu ? menu.itemHeight : 30
    // The item's height is fixed: the texts centre in all of it, so none reaches past a
    // compact item's lower edge.
    topPadding: 0
    bottomPadding: 0
    leftPadding: 10
    rightPadding: 10
    hoverEnabled: true

    Shortcut {
        id: keys
        sequence: control.shortcut
        context: Qt.ApplicationShortcut
        enabled: control.shortcut !== "" && control.enabled
        onActivated: control.triggered()
    }

    arrow: Text {
        x: control.width - width - 8
        anchors.verticalCenter: parent.verticalCenter
        visible: control.subMenu !== null
        text: "\u25B8"
        color: window.theme.button.text.color
    }

    contentItem: RowLayout {
        spacing: 8
        opacity: control.enabled ? 1 : 0.4

        Image {
            visible: control.icon.source.toString() !== ""
            source: control.icon.source
            sourceSize: Qt.size(20, 14)
            Layout.preferredWidth: 20
            Layout.preferredHeight: 14
        }
        Text {
            text: control.text
            font: control.font
            color: window.theme.button.text.color
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.fillHeight: true
            verticalAlignment: Text.AlignVCenter
        }
        Text {
            visible: control.shortcut !== ""
            text: keys.nativeText
            font.pixelSize: control.font.pixelSize - 1
            color: window.theme.button.text.color
            opacity: 0.7
            Layout.fillHeight: true
            verticalAlignment: Text.AlignVCenter
        }
    }

    background: Rectangle {
        implicitWidth: 220
        color: control.highlighted ? window.theme.menu.hovered : "transparent"
    }
}
