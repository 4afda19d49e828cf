import QtQuick 2.15

// Combo box over a list model of text and value entries. It shows the entry whose value equals
// what `getter` returns (the first entry when none does) and hands a picked value to `setter`.
TaveloComboBox {
    id: control
    property var getter: function() { return undefined }
    property var setter: function(value) {}

    function refresh() {
        var index = indexOfValue(getter())
        currentIndex = index < 0 ? 0 : index
    }

    textRole: "text"
    valueRole: "value"
    onActivated: {
        setter(currentValue)
        refresh()
    }
    onModelChanged: refresh()
    onGetterChanged: refresh()
    Component.onCompleted: refresh()
}
