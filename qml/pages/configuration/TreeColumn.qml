import QtQuick 2.15
import QtQuick.Controls 1.4 as C1

// A fixed column of the device tree; every cell gets the row's device.
C1.TableViewColumn {
    property string toolTip: ""
    role: "binding"
    movable: false
    resizable: false
}
