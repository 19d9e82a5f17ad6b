import QtQuick
import MacTavrin.Ui

// An icon by name, tinted: this platform has no system symbols, so the
// asset "icon-<name>" draws.
Item {
    property string name
    property real size: 16
    property color color: "white"
    width: size
    height: size
    Accessible.ignored: true
    Image {
        anchors.centerIn: parent
        width: parent.size
        height: parent.size
        sourceSize: Qt.size(Math.ceil(parent.size * 2), Math.ceil(parent.size * 2))
        source: parent.name.length ? Theme.iconSource(parent.name, parent.color) : ""
        smooth: true
    }
}
