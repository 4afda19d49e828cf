import QtQuick 2.15
import QtQuick.Window 2.15
import Tavelo.Backend 1.0

// Starts like the real window, reports what it sees, moves the setup's save location and quits.
Window {
    visible: true
    width: 320
    height: 200
    title: BackendService.getFullName()

    Component.onCompleted: {
        console.log("window sees setup", BackendService.setup.name, "and", logModel.rowCount() >= 0)
        if (BackendService.setup.saveLocation !== "")
            BackendService.setup.saveLocation = BackendService.setup.saveLocation + ".moved"
    }

    Timer {
        interval: 20
        running: true
        onTriggered: Qt.quit()
    }
}
