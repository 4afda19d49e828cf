import QtQuick 2.15

// Round "?" button that shows its help text beside it.
TaveloRoundButton {
    id: control
    property string helpText: ""

    text: "?"
    implicitWidth: 30
    implicitHeight: 30
    radius: 15
    onClicked: help.visible = !help.visible

    TaveloToolTip {
        id: help
        x: control.width + 5
        y: (control.height - height) / 2
        width: Math.min(implicitWidth, 320)
        delay: 0
        timeout: 8000
        text: control.helpText
    }
}
