import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../other/Tools.js" as Tools

// Says below a field why its input is not taken.
Text {
    Layout.fillWidth: true
    Layout.leftMargin: 83
    color: Tools.errorColor(window.theme)
    font.pixelSize: 12
    wrapMode: Text.Wrap
}
