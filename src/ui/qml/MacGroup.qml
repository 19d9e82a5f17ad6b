import QtQuick
import MacTavrin.Ui

// The rounded box that holds rows, with its hairline inside the edge.
Item {
    id: group
    default property alias content: rows.data
    width: parent ? parent.width : implicitWidth
    implicitHeight: rows.implicitHeight
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Theme.color.macCardFill
    }
    Column {
        id: rows
        width: parent.width
        spacing: 0
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "transparent"
        border.width: 1
        border.color: Theme.color.macHairline
    }
}
