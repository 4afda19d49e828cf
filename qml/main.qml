import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Tavelo.Backend 1.0

// Start-up window until the full user interface arrives: the program's name and the log.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    visible: true
    width: 1024
    height: 700
    title: BackendService.getFullName()

    Shortcut {
        sequence: StandardKey.Quit
        context: Qt.ApplicationShortcut
        onActivated: Qt.quit()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 5
        spacing: 5

        Label {
            objectName: "fullName"
            text: BackendService.getFullName()
            font.pixelSize: 24
            font.bold: true
        }

        Frame {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: logView
                objectName: "logView"
                anchors.fill: parent
                clip: true
                model: logModel
                delegate: Text {
                    text: model.display
                    font.family: "monospace"
                    font.pixelSize: 12
                }
                onCountChanged: positionViewAtEnd()
                ScrollBar.vertical: ScrollBar {}
            }
        }
    }
}
