import QtQuick
import MacTavrin.Ui

// The launch cover over the whole window: when the content is not ready
// 0.4 s after the window came on screen, the short intro plays over the
// sea, then gives way. It never takes input.
Item {
    id: cover
    property bool ready: false
    // Fixtures: the intro frozen `elapsed` seconds after its start (10: over).
    property bool manualClock: false
    property real elapsed: 0
    readonly property alias driver: driver
    visible: driver.playing
    Accessible.ignored: true

    BrandLaunchDriver {
        id: driver
        introEnabled: true
        ready: cover.ready
        coldIntro: "short"
        maxDuration: 1.5
        contentSettles: false
        holdsIntro: false
        reduceMotion: Theme.reduceMotion
        timeSource: TimeSource { still: cover.manualClock ? cover.elapsed : -1 }
    }
    FrameAnimation {
        running: driver.playing && !cover.manualClock
        onTriggered: driver.advance()
    }

    // The background: the window's colour, the sea and its vignette.
    Item {
        anchors.fill: parent
        opacity: driver.backgroundOpacity
        Rectangle { anchors.fill: parent; color: Qt.rgba(27 / 255, 30 / 255, 44 / 255, 1) }
        Loader {
            anchors.fill: parent
            active: driver.playing
            // A frozen intro (fixtures) shows a frozen sea.
            sourceComponent: SeaBackground { speed: 1; zoom: 0.3; brightness: 0.8; seaOpacity: 1; stillTime: 14; still: cover.manualClock }
        }
        SeaFade { anchors.fill: parent; edge: "vignette" }
    }
    B2Mark {
        objectName: "launchMark"
        anchors.centerIn: parent
        size: 120
        pose: driver.markPose
        scale: driver.markScale
        opacity: driver.markOpacity
    }
}
