import QtQuick
import MacTavrin.Ui

// The four status images, drawn in their own colours.
Item {
    id: image
    property string name: "status-neutral"
    readonly property color fill: name === "status-success" ? Theme.color.macSuccess
                                : name === "status-error" ? Theme.color.macDanger
                                : name === "status-progress" ? Theme.color.macAccent
                                : Theme.color.macNeutral
    Accessible.ignored: true
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Qt.rgba(image.fill.r, image.fill.g, image.fill.b, 0.22)
    }
    Rectangle {
        anchors.centerIn: parent
        width: parent.width * 0.5
        height: width
        radius: width / 2
        color: image.fill
    }
}
