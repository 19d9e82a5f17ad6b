import QtQuick
import MacTavrin.Ui

// The sidebar's drifting purple light: redrawn on each display frame while
// some window of the application shows and motion is allowed; never takes
// clicks and is hidden from assistive technologies.
SidebarGlowStage {
    id: glow
    objectName: "sidebarGlow"
    reduceMotion: Theme.reduceMotion
    clip: true
    // Soft light only: a quarter of the pixels, smoothly scaled up, costs
    // a sixteenth of the painting each frame.
    textureSize: Qt.size(Math.max(1, Math.ceil(width / 4)), Math.max(1, Math.ceil(height / 4)))
    smooth: true
    enabled: false
    Accessible.ignored: true
    FrameAnimation {
        running: glow.running
        onTriggered: glow.tick()
    }
}
