import QtQuick
import MacTavrin.Ui

// The turning, breathing orb of what the agent is doing. It runs on the
// absolute clock, so every orb on screen moves in step; it stands still
// (and stops asking) while still or under reduce motion.
Item {
    id: orb
    property string productState: "thinking"
    property bool fast: false
    property bool breathes: true
    property real size: 20
    property bool still: false
    readonly property bool motionless: still || Theme.reduceMotion
    property real seconds: HUDArt.now()
    readonly property var pose: HUDArt.orbPose(fast, breathes, motionless, seconds)
    width: size
    height: size
    Accessible.ignored: true
    DecorationTicker {
        maxRate: 30
        running: !orb.motionless
        onTicked: orb.seconds = HUDArt.now()
    }
    Image {
        anchors.fill: parent
        source: HUDArt.orbImage(orb.productState)
        sourceSize: Qt.size(Math.ceil(orb.size * 2), Math.ceil(orb.size * 2))
        fillMode: Image.PreserveAspectFit
        smooth: true
        rotation: orb.pose.angle
        scale: orb.pose.scale
    }
}
