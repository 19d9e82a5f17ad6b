import QtQuick
import QtQuick.Shapes
import MacTavrin.Ui

// The mascot: a blue tile with two eyes, a smile that can draw itself and
// a tail fin. Every length and angle comes from the pose's geometry.
Item {
    id: mark
    property real size: 60
    property var pose: BrandVisuals.markRest()
    readonly property var g: BrandVisuals.markGeometry(size, pose)
    width: size
    height: size
    Accessible.ignored: true
    rotation: g.faceAngleDegrees

    Rectangle {
        objectName: "markTile"
        x: mark.g.tile.x; y: mark.g.tile.y
        width: mark.g.tile.width; height: mark.g.tile.height
        radius: mark.g.tileCornerRadius
        color: Qt.rgba(37 / 255, 99 / 255, 235 / 255, 1)
    }
    // The eyes by name, not by a model of both: a new pose moves them rather
    // than making them anew.
    Rectangle {
        readonly property var box: mark.g.leftEye
        x: box.x; y: box.y
        width: box.width; height: box.height
        radius: Math.min(width, height) / 2
        color: "white"
    }
    Rectangle {
        readonly property var box: mark.g.rightEye
        x: box.x; y: box.y
        width: box.width; height: box.height
        radius: Math.min(width, height) / 2
        color: "white"
    }
    // The smile: its stroke drawn up to the revealed length.
    Item {
        objectName: "markSmile"
        width: mark.size; height: mark.size
        opacity: mark.g.smileOpacity * mark.g.smileMaskOpacity
        transform: Scale {
            origin.x: mark.size / 2; origin.y: mark.size / 2
            xScale: mark.g.smileScaleX; yScale: mark.g.smileScaleY
        }
        Shape {
            anchors.fill: parent
            layer.enabled: true
            layer.samples: 4
            ShapePath {
                strokeColor: "white"
                fillColor: "transparent"
                strokeWidth: mark.g.smileStrokeWidth
                capStyle: ShapePath.RoundCap
                joinStyle: ShapePath.MiterJoin
                miterLimit: 10
                strokeStyle: mark.g.smileRevealLength < mark.g.smileLength ? ShapePath.DashLine : ShapePath.SolidLine
                // Dashes are in stroke widths: one dash the revealed length, then a gap past the end.
                dashPattern: [Math.max(0.0001, mark.g.smileRevealLength / Math.max(mark.g.smileStrokeWidth, 0.0001)),
                              2 * mark.g.smileLength / Math.max(mark.g.smileStrokeWidth, 0.0001)]
                startX: mark.g.smileFrom.x; startY: mark.g.smileFrom.y
                PathCubic {
                    control1X: mark.g.smileControl1.x; control1Y: mark.g.smileControl1.y
                    control2X: mark.g.smileControl2.x; control2Y: mark.g.smileControl2.y
                    x: mark.g.smileTo.x; y: mark.g.smileTo.y
                }
            }
        }
    }
    // The fin's box: scaled, then turned, about its centre.
    Item {
        objectName: "markTail"
        x: mark.g.tailBox.x; y: mark.g.tailBox.y
        width: mark.g.tailBox.width; height: mark.g.tailBox.height
        opacity: mark.g.tailOpacity
        scale: mark.g.tailScale
        rotation: mark.g.tailAngleDegrees
        Image {
            x: mark.g.tailImage.x - mark.g.tailBox.x
            y: mark.g.tailImage.y - mark.g.tailBox.y
            width: mark.g.tailImage.width; height: mark.g.tailImage.height
            sourceSize: Qt.size(width * 2, height * 2)
            source: "qrc:/MacTavrin/Ui/icons/BrandPartTailFin.svg"
            smooth: true
        }
    }
}
