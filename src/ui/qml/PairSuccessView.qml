import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// The pairing success animation: every quantity comes from the timeline at
// t seconds since it appeared; reduce motion shows the still frame at 3 s.
Rectangle {
    id: view
    property string platform: "mac"
    property string title
    property string subtitle
    // A still source for fixtures; none, or one that runs: the frame clock.
    property TimeSource timeSource: null
    readonly property bool fixed: timeSource !== null && timeSource.still >= 0
    readonly property bool still: Theme.reduceMotion
    property real elapsed: 0
    readonly property real t: still ? 3.0 : (fixed ? timeSource.still : elapsed)
    color: Theme.color.brandNight
    Accessible.role: Accessible.Heading
    Accessible.name: title + ", " + subtitle

    FrameAnimation {
        running: view.visible && !view.still && !view.fixed
        onTriggered: view.elapsed += frameTime
    }

    SeaBackground {
        objectName: "pairSuccessSea"
        anchors.fill: parent
        speed: 0.8
        zoom: 0.3
        brightness: 0.95
        seaOpacity: 1
        stillTime: 14
        paused: !view.visible
        opacity: stage.seaOpacity
    }
    Item {
        id: vignette
        readonly property var shape: stage.vignette(width, height)
        anchors.fill: parent
        clip: true
        Accessible.ignored: true
        RadialGradient {
            anchors.fill: parent
            horizontalOffset: vignette.shape.centerX - width / 2
            verticalOffset: vignette.shape.centerY - height / 2
            horizontalRadius: vignette.shape.radiusX
            verticalRadius: vignette.shape.radiusY
            gradient: Gradient {
                GradientStop { position: stage.vignetteStops[0].position; color: Qt.rgba(4 / 255, 8 / 255, 18 / 255, stage.vignetteStops[0].opacity) }
                GradientStop { position: stage.vignetteStops[1].position; color: Qt.rgba(4 / 255, 8 / 255, 18 / 255, stage.vignetteStops[1].opacity) }
                GradientStop { position: stage.vignetteStops[2].position; color: Qt.rgba(4 / 255, 8 / 255, 18 / 255, stage.vignetteStops[2].opacity) }
            }
        }
    }
    PairSuccessStage {
        id: stage
        platform: view.platform
        t: view.t
        still: view.still
        width: panelWidth + 2 * overflow
        height: stageHeight + 2 * overflow
        x: (view.width - width) / 2 + rowOffsetX
        y: stageTop - overflow
        scale: rowScale
    }
    BrandLockup {
        objectName: "pairSuccessLogo"
        lockupWidth: stage.logoWidth
        compact: stage.logoCompact
        anchors.horizontalCenter: parent.horizontalCenter
        y: stage.logoTop + 25 - height / 2
        opacity: stage.seaOpacity
    }
    Text {
        objectName: "pairSuccessTitle"
        width: Math.min(900, view.width - 48)
        x: (view.width - width) / 2
        y: stage.titleTop + 0.6 * stage.titleSize - height / 2 + stage.titleOffsetY
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: view.title
        color: "white"
        font: Theme.brandFont(stage.titleFace, stage.titleSize)
        opacity: stage.titleOpacity
        Accessible.ignored: true
    }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        y: stage.subtitleTop + 11 - height / 2 + stage.subtitleOffsetY
        spacing: 8
        opacity: stage.subtitleOpacity
        Accessible.ignored: true
        Item {
            width: 22
            height: 22
            anchors.verticalCenter: parent.verticalCenter
            scale: stage.checkScale
            Rectangle {
                id: badge
                anchors.fill: parent
                radius: 11
                color: Theme.color.brandSuccess
                layer.enabled: true
                layer.effect: Glow { color: Qt.rgba(0.133, 0.773, 0.369, 0.6); radius: 8; samples: 17; transparentBorder: true }
            }
            Canvas {
                anchors.centerIn: parent
                width: 12
                height: 12
                onPaint: {
                    const g = getContext("2d")
                    g.strokeStyle = "white"
                    g.lineWidth = 2
                    g.lineCap = "round"
                    g.lineJoin = "round"
                    g.beginPath()
                    g.moveTo(2.5, 6.3)
                    g.lineTo(5, 8.7)
                    g.lineTo(9.6, 3.6)
                    g.stroke()
                }
            }
        }
        Text {
            text: view.subtitle
            color: Qt.rgba(1, 1, 1, 0.88)
            font: Theme.kitFont(18, Font.Medium)
            maximumLineCount: 1
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
