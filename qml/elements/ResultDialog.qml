import QtQuick 2.15
import QtQuick.Layouts 1.15

TaveloWarnDialog {
    id: dialog

    width: 400

    Item { Layout.fillWidth: true }
    TaveloButton {
        objectName: "resultCloseButton"
        text: window.translate(window.language.close)
        onClicked: dialog.close()
    }
}
