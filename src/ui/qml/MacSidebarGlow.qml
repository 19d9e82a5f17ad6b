import QtQuick
import MacTavrin.Ui

// The sidebar's drifting purple light: redrawn on each display frame while
// it is on screen (its window shows and is not covered, nothing lies over
// the sidebar) and motion is allowed; on a software rasteriser at a lower
// rate. Never takes clicks and is hidden from assistive technologies.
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
    DecorationTicker {
        objectName: "sidebarGlowTicker"
        running: glow.running
        covered: glow.covered
        onTicked: glow.tick()
    }
}
