import QtQuick

Item {
    property real leading: 0
    property real lineOpacity: 0.06
    width: parent ? parent.width : 0
    height: 1
    Rectangle {
        x: parent.leading
        width: Math.max(0, parent.width - parent.leading)
        height: 1
        color: Qt.rgba(1, 1, 1, parent.lineOpacity)
    }
}
