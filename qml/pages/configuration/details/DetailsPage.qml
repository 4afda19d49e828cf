import QtQuick 2.15
import QtQuick.Controls 2.15

// One tab of the details: its content, scrolling vertically when it does not fit.
Flickable {
    id: page
    property Component content: null

    clip: true
    contentWidth: width
    // The loader's own size follows its content through a signal; reading the layout's
    // implicitHeight here would make it lay out again inside this binding.
    contentHeight: loader.implicitHeight + 4
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick
    ScrollBar.vertical: ScrollBar {}

    Loader {
        id: loader
        y: 2
        width: page.width - 14
        sourceComponent: page.content
    }
}
