import QtQuick
import QtQuick.Shapes
import MacTavrin.Ui

// The badge of an ended, stopped, blocked, paused or failed task, popping in
// when it comes on screen. Every length, colour and moment comes from
// HUDArt; it asks again only while the arrival still moves.
Item {
    id: icon
    property string kind: "done"
    property real size: 20
    property bool still: false
    readonly property bool calmMotion: still || Theme.reduceMotion
    property real arrivedAt: HUDArt.now()
    property real elapsed: 0
    readonly property var m: HUDArt.statusMotion(kind, elapsed, calmMotion)
    readonly property var l: HUDArt.statusLayout(kind, size)
    readonly property var s: HUDArt.statusStyle(kind)
    width: size
    height: size
    Accessible.ignored: true

    onVisibleChanged: if (visible) { arrivedAt = HUDArt.now(); elapsed = 0 }
    onKindChanged: { arrivedAt = HUDArt.now(); elapsed = 0 }
    DecorationTicker {
        running: !icon.calmMotion && icon.m.moving
        onTicked: icon.elapsed = HUDArt.now() - icon.arrivedAt
    }

    B2Mark {
        visible: icon.kind === "failed"
        size: icon.size
        scale: icon.m.badgeScale
    }

    Item {
        visible: icon.kind !== "failed"
        anchors.fill: parent
        // The halo ripples out behind the badge.
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: icon.s.tint !== undefined ? icon.s.tint : "transparent"
            opacity: 0.35 * icon.m.haloOpacity
            scale: icon.m.haloScale
        }
        Item {
            id: badge
            anchors.fill: parent
            scale: icon.m.badgeScale
            rotation: icon.m.rotation
            // The backdrop: the shape filled top to bottom, a rim and a soft
            // highlight just inside its top edge.
            Shape {
                anchors.fill: parent
                ShapePath {
                    strokeColor: Qt.rgba(1, 1, 1, 0.22)
                    strokeWidth: icon.l.strokeWidth
                    capStyle: ShapePath.FlatCap
                    joinStyle: ShapePath.MiterJoin
                    fillGradient: LinearGradient {
                        x1: 0; y1: 0; x2: 0; y2: icon.size
                        GradientStop { position: 0; color: icon.s.top !== undefined ? icon.s.top : "transparent" }
                        GradientStop { position: 1; color: icon.s.bottom !== undefined ? icon.s.bottom : "transparent" }
                    }
                    PathSvg {
                        path: icon.s.triangle
                              ? icon.l.backdropPath
                              : "M " + icon.size / 2 + " 0 A " + icon.size / 2 + " " + icon.size / 2 + " 0 1 1 "
                                + (icon.size / 2 - 0.001) + " 0 Z"
                    }
                }
                ShapePath {
                    strokeColor: Qt.rgba(1, 1, 1, 0.25)
                    strokeWidth: icon.l.strokeWidth
                    fillColor: "transparent"
                    PathSvg {
                        path: icon.s.triangle
                              ? icon.l.backdropPath
                              : "M " + icon.size / 2 + " " + icon.l.unit + " A " + (icon.size / 2 - icon.l.unit) + " "
                                + (icon.size / 2 - icon.l.unit) + " 0 0 1 " + (icon.size - icon.l.unit) + " " + icon.size / 2
                    }
                }
            }
            // The marks, white.
            Shape {
                visible: icon.kind === "done"
                anchors.fill: parent
                ShapePath {
                    strokeColor: "white"
                    strokeWidth: icon.l.checkWidth
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    joinStyle: ShapePath.RoundJoin
                    PathSvg { path: HUDArt.checkPath(icon.size, icon.m.checkTrim) }
                }
            }
            Rectangle {
                visible: icon.kind === "stopped"
                x: icon.l.stopSquare.x; y: icon.l.stopSquare.y
                width: icon.l.stopSquare.width; height: icon.l.stopSquare.height
                radius: icon.l.stopRadius
                scale: icon.m.stopScale
                color: "white"
            }
            Item {
                visible: icon.kind === "blocked"
                anchors.fill: parent
                opacity: icon.m.glyphOpacity
                Rectangle {
                    x: icon.l.bar.x; y: icon.l.bar.y; width: icon.l.bar.width; height: icon.l.bar.height
                    radius: icon.l.barRadius
                    color: "white"
                }
                Rectangle {
                    x: icon.l.dot.x; y: icon.l.dot.y; width: icon.l.dot.width; height: icon.l.dot.height
                    radius: width / 2
                    color: "white"
                }
            }
            Item {
                visible: icon.kind === "partial"
                anchors.fill: parent
                opacity: icon.m.glyphOpacity
                Rectangle {
                    x: icon.l.ring.x; y: icon.l.ring.y; width: icon.l.ring.width; height: icon.l.ring.height
                    radius: width / 2
                    color: "transparent"
                    border.color: "white"
                    border.width: icon.l.ringWidth
                }
                Shape {
                    anchors.fill: parent
                    ShapePath {
                        fillColor: "white"
                        strokeColor: "transparent"
                        PathSvg { path: icon.l.halfDisc }
                    }
                }
            }
            MacIcon {
                visible: icon.kind === "needsAction"
                anchors.centerIn: parent
                name: "hand-raised-fill"
                size: icon.l.handSize
                color: "white"
                opacity: icon.m.glyphOpacity
            }
            Repeater {
                model: icon.kind === "paused" ? icon.l.pauseBars : []
                Rectangle {
                    required property var modelData
                    x: modelData.x; y: modelData.y; width: modelData.width; height: modelData.height
                    radius: icon.l.pauseRadius
                    color: "white"
                    opacity: icon.m.glyphOpacity
                }
            }
        }
    }
}
