import QtQuick
import MacTavrin.Ui

// Stand-ins for the device pictures "MacDeviceMacBook" and "MacDeviceIPhone",
// fitted into their frame with their aspect ratio kept.
Item {
    id: device
    property string kind: "iphone"   // "iphone" or "macbook"
    readonly property real aspect: kind === "macbook" ? 80 / 50 : 31.8 / 62
    readonly property real drawWidth: Math.min(width, height * aspect)
    readonly property real drawHeight: drawWidth / aspect
    Accessible.ignored: true
    Item {
        anchors.centerIn: parent
        width: device.drawWidth
        height: device.drawHeight
        Rectangle {
            visible: device.kind === "iphone"
            anchors.fill: parent
            radius: width * 0.2
            color: "#151A2B"
            border.color: "#B8C0D8"
            border.width: Math.max(1, width * 0.06)
        }
        Rectangle {
            visible: device.kind === "macbook"
            x: parent.width * 0.1
            width: parent.width * 0.8
            height: parent.height * 0.86
            radius: width * 0.04
            color: "#151A2B"
            border.color: "#B8C0D8"
            border.width: Math.max(1, width * 0.03)
        }
        Rectangle {
            visible: device.kind === "macbook"
            y: parent.height * 0.86
            width: parent.width
            height: parent.height * 0.14
            radius: height / 2
            color: "#B8C0D8"
        }
    }
}
