import QtQuick
import QtQuick.Shapes
import MacTavrin.Ui

// An indeterminate arc at the small control size (16), scaled to `size`.
Item {
    id: spinner
    property real size: 16
    property color color: Qt.rgba(1, 1, 1, 0.8)
    width: size
    height: size
    Accessible.ignored: true
    Shape {
        width: 16
        height: 16
        anchors.centerIn: parent
        scale: spinner.size / 16
        ShapePath {
            strokeColor: spinner.color
            strokeWidth: 2
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc { centerX: 8; centerY: 8; radiusX: 6.5; radiusY: 6.5; startAngle: 0; sweepAngle: 270 }
        }
        RotationAnimator on rotation {
            from: 0; to: 360; duration: 1000; loops: Animation.Infinite
            running: !Theme.reduceMotion && spinner.visible
        }
    }
}
