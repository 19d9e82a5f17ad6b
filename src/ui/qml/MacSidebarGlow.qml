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
    enabled: false
    Accessible.ignored: true
    FrameAnimation {
        running: glow.running
        onTriggered: glow.tick()
    }
}
