import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// The slowly breathing colour band behind the plan card and its skeleton:
// redrawn at most 30 times a second, still in an inactive window and under
// reduce motion. The container clips it.
Item {
    id: glow
    readonly property bool runs: PlanBillingState.glowRuns(Theme.reduceMotion, Window.active)
    property real phase: Theme.reduceMotion ? 0 : PlanBillingState.glowPhaseNow()
    readonly property var frame: PlanBillingState.glowFrame(width, height, phase)
    Accessible.ignored: true
    Rectangle { anchors.fill: parent; color: Qt.rgba(10 / 255, 10 / 255, 10 / 255, 1) }
    Timer {
        interval: 33
        repeat: true
        running: glow.runs && glow.visible
        onTriggered: glow.phase = PlanBillingState.glowPhaseNow()
    }
    onRunsChanged: if (runs) phase = PlanBillingState.glowPhaseNow(); else if (Theme.reduceMotion) phase = 0
    // An ellipse centred at (0.5, 0.2) of the band, dark inside and ringed
    // with the colours out to 1.25 of its size.
    RadialGradient {
        x: glow.frame.x
        y: glow.frame.y
        width: glow.frame.width
        height: glow.frame.height
        scale: glow.frame.scale
        horizontalOffset: 0
        verticalOffset: -0.3 * height
        horizontalRadius: 1.25 * width
        verticalRadius: 1.25 * height
        gradient: Gradient {
            GradientStop { position: 0.35; color: "#0a0a0a" }
            GradientStop { position: 0.5; color: "#2979ff" }
            GradientStop { position: 0.6; color: "#ff80ab" }
            GradientStop { position: 0.7; color: "#ff6d00" }
            GradientStop { position: 0.8; color: "#ffd600" }
            GradientStop { position: 0.9; color: "#00e676" }
            GradientStop { position: 1.0; color: "#3d5afe" }
        }
    }
}
