import QtQuick
import MacTavrin.Ui

// A progress state as a small turning icon and a label, one accessibility
// element. The turn starts when the line is first shown and keeps going
// while the label changes.
Row {
    id: line
    property string label
    property bool spinning: false
    property bool turned: false
    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: label
    Component.onCompleted: if (spinning) turned = true
    MacIcon {
        id: icon
        objectName: "statusProgressIcon"
        anchors.verticalCenter: parent.verticalCenter
        name: "status-progress"
        size: 14
        color: "white"
        RotationAnimation on rotation {
            running: line.spinning && line.turned && !Theme.reduceMotion
            from: 0
            to: 360
            duration: 1200
            loops: Animation.Infinite
        }
    }
    Text {
        objectName: "statusLabel"
        anchors.verticalCenter: parent.verticalCenter
        text: line.label
        color: "white"
        font: Theme.kitFont(12, Font.Normal)
        maximumLineCount: 1
        Accessible.ignored: true
    }
}
