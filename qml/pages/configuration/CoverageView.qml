import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Qt.labs.platform 1.1 as Platform
import Tavelo.Backend 1.0
import "../../elements"

// Meters × receivers with the RSSI each receiver reports: red is weak, green strong; a framed
// cell is the receiver that forwards the meter. Searchable and sortable like the tree.
ColumnLayout {
    id: view
    property var mbus: null
    readonly property var fixedTitles: [window.language.reportMeter, window.language.treeColumnManufacturer,
                                        window.language.reportMedium, window.language.reportCoverageGateways,
                                        window.language.coverageBestRssi]
    readonly property var fixedWidths: [170, 60, 150, 104, 104]
    readonly property int gatewayWidth: 96
    property alias matrix: matrix

    function columnWidth(column) {
        return column < matrix.fixedColumns ? fixedWidths[column] : gatewayWidth
    }

    function headerText(column) {
        var arrow = matrix.sortColumn === column ? (matrix.sortAscending ? " \u25B2" : " \u25BC") : ""
        if (column < matrix.fixedColumns)
            return window.translate(fixedTitles[column]) + arrow
        var g = matrix.gateway(column - matrix.fixedColumns)
        return g.id + arrow + "\n" + g.whitelistEntries + "/63"
               + (g.full ? " " + window.translate(window.language.reportFull) : "")
    }

    // Red through amber to green; pale, so the numbers stay readable in every theme.
    function levelColour(level) {
        return Qt.hsva(level * 0.33, 0.45, 0.95, 1)
    }

    spacing: window.theme.spacing.vertical

    CoverageMatrix {
        id: matrix
        objectName: "coverageMatrix"
        bus: view.mbus
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Text {
            text: window.translate(window.language.search)
            color: window.theme.text.color
        }
        TaveloTextField {
            objectName: "coverageSearch"
            Layout.preferredWidth: 220
            text: matrix.search
            onTextEdited: matrix.search = text
        }
        TaveloCheckBox {
            objectName: "coverageSeveralOnly"
            text: window.translate(window.language.coverageSeveralOnly)
            checked: matrix.severalOnly
            onToggled: matrix.severalOnly = checked
            contentItem: Text {
                leftPadding: 30
                text: parent.text
                color: window.theme.text.color
                verticalAlignment: Text.AlignVCenter
            }
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "coverageCount"
            text: window.translate(window.language.coverageShown).arg(matrix.shownCount).arg(matrix.meterCount)
            color: window.theme.text.color
        }
        TaveloButton {
            objectName: "coverageExportButton"
            text: window.translate(window.language.coverageExportCsv)
            enabled: matrix.meterCount > 0
            onClicked: csvDialog.open()
        }
    }

    // Column titles; a click sorts by the column, a second click turns the order round.
    Flickable {
        Layout.fillWidth: true
        Layout.preferredHeight: 40
        contentWidth: headerRow.width
        contentX: table.contentX
        interactive: false
        clip: true
        Row {
            id: headerRow
            Repeater {
                model: matrix.fixedColumns + matrix.gatewayCount
                Rectangle {
                    width: view.columnWidth(index)
                    height: 40
                    color: window.theme.button.color
                    border.color: window.theme.border
                    readonly property bool full: index >= matrix.fixedColumns
                                                 && matrix.gateway(index - matrix.fixedColumns).full === true
                    Text {
                        anchors.fill: parent
                        anchors.margins: 4
                        text: view.headerText(index)
                        font.bold: true
                        font.pixelSize: 12
                        color: parent.full ? "#c62828" : window.theme.button.text.color
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: matrix.sortBy(index)
                    }
                }
            }
        }
    }

    TableView {
        id: table
        objectName: "coverageTable"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        model: matrix
        columnWidthProvider: function(column) { return view.columnWidth(column) }
        rowHeightProvider: function() { return 26 }
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        ScrollBar.horizontal: ScrollBar {}

        delegate: Rectangle {
            implicitHeight: 26
            color: model.gatewayCell && model.heard ? view.levelColour(model.level)
                 : column === 3 && model.singleWeak ? "#f4b6b6"
                 : window.theme.background.color
            border.color: model.gatewayCell && model.whitelisted ? window.theme.text.color : window.theme.border
            border.width: model.gatewayCell && model.whitelisted ? 2 : 1
            Text {
                anchors.fill: parent
                anchors.leftMargin: 4
                anchors.rightMargin: 4
                text: model.gatewayCell && model.whitelisted ? "[" + (model.text !== "" ? model.text : "\u2013") + "]"
                    : column === 2 ? window.mediumText(model.text) : model.text
                font.bold: model.gatewayCell && model.whitelisted
                font.pixelSize: 12
                color: model.gatewayCell && model.heard || column === 3 && model.singleWeak ? "#202020"
                                                                                            : window.theme.text.color
                horizontalAlignment: column >= 3 ? Text.AlignHCenter : Text.AlignLeft
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }
    }

    Text {
        Layout.fillWidth: true
        visible: matrix.meterCount === 0
        text: window.translate(window.language.coverageEmpty)
        color: window.theme.text.color
        opacity: 0.6
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        text: window.translate(window.language.coverageLegend)
        color: window.theme.text.color
        font.pixelSize: 11
        opacity: 0.8
        wrapMode: Text.Wrap
    }

    TaveloFileDialog {
        id: csvDialog
        fileMode: Platform.FileDialog.SaveFile
        defaultSuffix: "csv"
        nameFilters: ["CSV Exports(*.csv)", "All files (*)"]
        onPathChosen: window.showExport(matrix.exportCsv(path), window.translate(window.language.coverageExported),
                                        window.translate(window.language.coverageExportFailed))
    }
}
