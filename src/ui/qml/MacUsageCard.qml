import QtQuick
import MacTavrin.Ui

// The usage left this period on the blue gradient, with its bar.
Rectangle {
    id: usage
    property var content: ({})
    width: parent ? parent.width : 600
    height: stack.implicitHeight + 40
    radius: 16
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: Qt.rgba(37 / 255, 99 / 255, 235 / 255, 1) }
        GradientStop { position: 1; color: Qt.rgba(59 / 255, 130 / 255, 246 / 255, 1) }
    }
    Accessible.role: Accessible.StaticText
    Accessible.name: content.accessibility || ""
    Column {
        id: stack
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 4
        Text { text: usage.content.title || ""; color: Qt.rgba(1, 1, 1, 0.9); font: Theme.kitFont(13, Font.Medium); Accessible.ignored: true }
        Text { text: usage.content.headline || ""; color: "white"; font: Theme.kitFont(20, Font.DemiBold); Accessible.ignored: true }
        Item { width: 1; height: 14 }
        Column {
            width: parent.width
            spacing: 8
            Item {
                width: parent.width
                height: Math.max(detail.implicitHeight, trailing.implicitHeight)
                Text { id: detail; text: usage.content.detail || ""; color: "white"; font: Theme.kitFont(12, Font.Normal); Accessible.ignored: true }
                Text { id: trailing; anchors.right: parent.right; text: usage.content.trailing || ""; color: "white"; font: Theme.kitFont(12, Font.Normal); Accessible.ignored: true }
            }
            Item {
                width: parent.width
                height: 8
                Rectangle { anchors.fill: parent; radius: 4; color: Qt.rgba(1, 1, 1, 0.3) }
                Rectangle {
                    objectName: "usageFill"
                    width: parent.width * (usage.content.fill || 0)
                    height: parent.height
                    radius: 4
                    color: usage.content.low ? Qt.rgba(239 / 255, 68 / 255, 68 / 255, 1) : "white"
                }
            }
            Text {
                visible: (usage.content.note || "").length > 0
                topPadding: 2
                text: usage.content.note || ""
                color: Qt.rgba(1, 1, 1, 0.85)
                font: Theme.kitFont(12, Font.Normal)
                Accessible.ignored: true
            }
        }
    }
}
