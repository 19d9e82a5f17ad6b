import QtQuick
import QtQuick.Shapes
import MacTavrin.Ui

// The share of usage left, in red from the top, clockwise. `remaining`
// arrives clamped.
Item {
    id: ring
    property real remaining: 0
    width: 22
    height: 22
    Accessible.ignored: true
    Shape {
        anchors.fill: parent
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            strokeColor: Qt.rgba(1, 1, 1, 0.16)
            strokeWidth: 2.75
            fillColor: "transparent"
            capStyle: ShapePath.FlatCap
            PathAngleArc { centerX: 11; centerY: 11; radiusX: 11 - 1.375; radiusY: 11 - 1.375; startAngle: 0; sweepAngle: 360 }
        }
        ShapePath {
            strokeColor: Theme.color.macRed
            strokeWidth: ring.remaining > 0 ? 2.75 : 0
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc { centerX: 11; centerY: 11; radiusX: 11 - 1.375; radiusY: 11 - 1.375; startAngle: -90; sweepAngle: 360 * ring.remaining }
        }
    }
}
