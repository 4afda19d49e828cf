import QtQuick 2.15

// A read-only value of the status tab.
Text {
    color: window.theme.text.color
    font.pixelSize: 13
    wrapMode: Text.Wrap
    verticalAlignment: Text.AlignVCenter
    topPadding: 4
    bottomPadding: 4
}
