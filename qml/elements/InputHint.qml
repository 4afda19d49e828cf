import QtQuick 2.15
import QtQuick.Layouts 1.15

// Says below a field why its input is not taken.
Text {
    Layout.fillWidth: true
    Layout.leftMargin: 83
    color: window.theme.name === "Terminal" ? "#ff6060" : "#c00000"
    font.pixelSize: 12
    wrapMode: Text.Wrap
}
