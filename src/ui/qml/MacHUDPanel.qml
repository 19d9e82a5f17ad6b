import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// The notch HUD: a near-black body hanging from the top edge with one row
// under the menu bar, a blue glow beneath it and a drifting band of light
// along its bottom. Every value comes from the presenter's row and HUDArt.
// What moves is paced by the window's decoration clock. Where nothing
// composites the window it is cut to the body's outline, and the glow and
// the shadow round the body, which only a compositor can show, are left out.
Item {
    id: root
    property bool shownRow: false
    property string text: ""
    property string accessibilityLabel: ""
    property string icon: ""
    property string hudState: "thinking"
    property real iconSize: 20
    // The PNG of the application the agent works in; empty: none.
    property var appIcon: ""
    property color wordColor: "#dbdee5"
    property bool calm: false
    property real bodyWidth: 230
    property real topSpacer: 30
    property real rowHeight: 22
    property real bottomPadding: 4
    property real sidePadding: 21
    property real ear: 14
    property real bottomRadius: 20
    property color fill: "#0a0a0a"
    property real arrivedAt: HUDArt.now()
    property real seconds: 0
    property bool composited: true
    readonly property real bodyDrawnWidth: body.width
    readonly property real bodyDrawnHeight: body.height
    readonly property bool moving: root.shownRow && !Theme.reduceMotion
    readonly property var glow: HUDArt.glow(calm, false, 0, body.width, body.height, moving ? seconds : -1)
    signal activated()
    signal outlineChanged()
    onBodyDrawnWidthChanged: outlineChanged()
    onBodyDrawnHeightChanged: outlineChanged()

    implicitWidth: Math.max(bodyWidth, row.implicitWidth + 2 * sidePadding) + 2 * (ear + 30)
    implicitHeight: topSpacer + rowHeight + bottomPadding + 48

    onShownRowChanged: {
        if (shownRow) { arrivedAt = HUDArt.now(); seconds = 0 }
        outlineChanged()
    }
    DecorationTicker {
        objectName: "hudGlowTicker"
        maxRate: 30
        running: root.moving
        onTicked: root.seconds = HUDArt.now() - root.arrivedAt
    }

    Item {
        id: body
        visible: root.shownRow
        width: Math.max(root.bodyWidth, row.implicitWidth + 2 * root.sidePadding)
        height: root.topSpacer + root.rowHeight + root.bottomPadding
        anchors.horizontalCenter: parent.horizontalCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: root.accessibilityLabel

        // Under-glow: the body's shape in blue, lower and blurred.
        Item {
            id: underGlow
            x: -4; y: 6
            width: body.width + 8; height: body.height + 8
            visible: false
            Rectangle {
                anchors.fill: parent
                radius: root.glow.underBottomRadius
                color: root.glow.underGlow
                Rectangle { width: parent.width; height: parent.radius; color: parent.color }
            }
        }
        FastBlur {
            visible: root.composited
            anchors.fill: underGlow
            anchors.margins: -16
            source: underGlow
            radius: 30
            transparentBorder: true
            opacity: root.glow.underGlowOpacity
        }

        // The ears: the body's top corners curving out into the top edge.
        Repeater {
            model: 2
            Canvas {
                width: root.ear
                height: root.ear
                x: index === 0 ? -root.ear : body.width
                onPaint: {
                    const c = getContext("2d")
                    const u = width / 14
                    c.reset()
                    c.fillStyle = root.fill
                    c.beginPath()
                    if (index === 0) {
                        c.moveTo(0, 0); c.lineTo(14 * u, 0); c.lineTo(14 * u, 14 * u)
                        c.bezierCurveTo(14 * u, 7.7 * u, 8.6 * u, 0, 0, 0)
                    } else {
                        c.moveTo(14 * u, 0); c.lineTo(0, 0); c.lineTo(0, 14 * u)
                        c.bezierCurveTo(0, 7.7 * u, 5.4 * u, 0, 14 * u, 0)
                    }
                    c.closePath()
                    c.fill()
                }
            }
        }
        // The body's shape: square on top, rounded below.
        Item {
            id: shape
            anchors.fill: parent
            visible: false
            Rectangle {
                anchors.fill: parent
                radius: root.bottomRadius
                color: root.fill
                Rectangle { width: parent.width; height: root.bottomRadius; color: root.fill }
            }
        }
        DropShadow {
            visible: root.composited
            anchors.fill: shape
            source: shape
            color: Qt.rgba(0, 0, 0, 0.35)
            radius: 11
            samples: 23
            verticalOffset: 8
            transparentBorder: true
        }
        // The band of light along the bottom, kept inside the body.
        Item {
            id: band
            anchors.fill: parent
            visible: false
            Rectangle {
                id: bandFill
                width: root.glow.bandWidth
                height: root.glow.bandHeight
                x: root.glow.bandCenterX - width / 2
                y: root.glow.bandCenterY - height / 2
                radius: root.glow.bandRadius
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0.00; color: "#2563eb" }
                    GradientStop { position: 0.22; color: "#3b82f6" }
                    GradientStop { position: 0.42; color: "#8b5cf6" }
                    GradientStop { position: 0.58; color: "#ec4899" }
                    GradientStop { position: 0.76; color: "#3b82f6" }
                    GradientStop { position: 1.00; color: "#2563eb" }
                }
            }
        }
        FastBlur {
            id: blurredBand
            anchors.fill: band
            source: band
            radius: root.glow.bandBlur * 2
            visible: false
        }
        OpacityMask {
            anchors.fill: shape
            source: blurredBand
            maskSource: shape
            opacity: root.glow.bandOpacity
        }

        Row {
            id: row
            y: root.topSpacer
            height: root.rowHeight
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 9
            Loader {
                id: leading
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: root.icon === "phone" ? phoneIcon
                               : root.icon.indexOf("orb") === 0 ? orbIcon
                               : root.icon === "shield" ? shieldIcon
                               : statusIcon
            }
            HUDShiningWord {
                anchors.verticalCenter: parent.verticalCenter
                text: root.text
                base: root.wordColor
                hudState: root.hudState
                size: 16
                maxWidth: 360
            }
            MacApplicationIcon {
                objectName: "hudAppIcon"
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                png: root.appIcon
                visible: decoded
                Accessible.ignored: true
            }
        }
        TapHandler { onTapped: root.activated() }
    }

    Component {
        id: phoneIcon
        MacIcon { name: "iphone"; size: 20; color: "#dbdee5" }
    }
    Component {
        id: orbIcon
        HUDParticleOrb {
            size: root.iconSize
            productState: root.icon === "orbThinking" ? "thinking"
                        : root.icon === "orbResearching" ? "researching"
                        : root.icon === "orbWaiting" ? "waiting" : "working"
            fast: root.icon === "orbWorkingFast"
            breathes: true
        }
    }
    Component {
        id: shieldIcon
        HUDShieldIcon { size: root.iconSize }
    }
    Component {
        id: statusIcon
        HUDStatusIcon { kind: root.icon; size: root.iconSize }
    }
}
