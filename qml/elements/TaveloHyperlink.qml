import QtQuick 2.15

// A link that opens in the system browser.
Text {
    id: link
    property string label
    property url address

    text: "<a href=\"" + address + "\">" + label + "</a>"
    textFormat: Text.StyledText
    linkColor: window.theme.highlight
    color: window.theme.text.color
    onLinkActivated: Qt.openUrlExternally(link)

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        cursorShape: Qt.PointingHandCursor
    }
}
