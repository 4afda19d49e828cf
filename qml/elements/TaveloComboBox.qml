import QtQuick 2.15
import QtQuick.Controls 2.15

// Combo box in the theme's colours; the dirty flag paints unapplied changes.
ComboBox {
    id: control
    property bool dirty: false

    delegate: ItemDelegate {
        id: entry
        width: control.width
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: control.textRole ? (Array.isArray(control.model) ? modelData[control.textRole] : model[control.textRole]) : modelData
            font: control.font
            color: entry.highlighted ? window.theme.selectionText : window.theme.text.color
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: entry.highlighted ? window.theme.selection : window.theme.background.color
        }
    }

    indicator: Text {
        x: control.width - width - control.rightPadding / 2
        y: (control.height - height) / 2
        text: "\u25BE"
        color: window.theme.text.color
        opacity: control.enabled ? 1 : 0.4
    }

    contentItem: Text {
        leftPadding: 8
        rightPadding: control.indicator.width + control.spacing
        text: control.displayText
        font: control.font
        color: window.theme.text.color
        opacity: control.enabled ? 1 : 0.4
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 140
        implicitHeight: 36
        color: !control.enabled ? window.theme.readOnly.color
             : control.dirty ? window.theme.dirty
             : window.theme.background.color
        border.color: control.visualFocus || control.pressed ? window.theme.highlight : window.theme.border
        border.width: control.visualFocus || control.pressed || control.dirty ? 2 : 1
    }

    popup: Popup {
        y: control.height
        width: control.width
        implicitHeight: contentItem.implicitHeight
        padding: 1
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            color: window.theme.background.color
            border.color: window.theme.border
        }
    }
}
