import QtQuick
import QtQuick.Shapes
import MacTavrin.Ui

// Fades the sea into the deep navy: at the bottom over `length` points, at
// the trailing side over `length` points, or around the centre
// ("vignette"). It takes no clicks and is hidden from accessibility.
Item {
    id: fade
    // "bottom", "trailing" or "vignette".
    property string edge: "vignette"
    property real length: 200
    readonly property color navy: Theme.color.brandNight
    Accessible.ignored: true

    Rectangle {
        visible: fade.edge === "bottom"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: Math.min(fade.length, fade.height)
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(fade.navy.r, fade.navy.g, fade.navy.b, 0) }
            GradientStop { position: 0.5; color: Qt.rgba(fade.navy.r, fade.navy.g, fade.navy.b, 0.85) }
            GradientStop { position: 1; color: fade.navy }
        }
    }
    Rectangle {
        visible: fade.edge === "trailing"
        anchors { top: parent.top; bottom: parent.bottom; right: parent.right }
        width: Math.min(fade.length, fade.width)
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(fade.navy.r, fade.navy.g, fade.navy.b, 0) }
            GradientStop { position: 1; color: Qt.rgba(fade.navy.r, fade.navy.g, fade.navy.b, 0.7) }
        }
    }
    Shape {
        visible: fade.edge === "vignette"
        anchors.fill: parent
        ShapePath {
            strokeColor: "transparent"
            fillGradient: RadialGradient {
                centerX: fade.width / 2; centerY: fade.height / 2; centerRadius: 560
                focalX: fade.width / 2; focalY: fade.height / 2; focalRadius: 120
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Qt.rgba(fade.navy.r, fade.navy.g, fade.navy.b, 0.75) }
            }
            startX: 0; startY: 0
            PathLine { x: fade.width; y: 0 }
            PathLine { x: fade.width; y: fade.height }
            PathLine { x: 0; y: fade.height }
            PathLine { x: 0; y: 0 }
        }
    }
}
