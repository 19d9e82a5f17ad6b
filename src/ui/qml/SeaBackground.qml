import QtQuick
import MacTavrin.Ui

// The animated sea behind a screen. The navy backing shows until the first
// frame and wherever the GPU program cannot run. Clicks pass through. Its
// clock stops while the sea is off screen: hidden, in a window that does
// not show, or `covered` by a layer over it.
Rectangle {
    id: root
    property real speed: 1
    property real zoom: 0.3
    property real brightness: 1
    property real seaOpacity: 1
    property bool still: false
    property real stillTime: 14
    property bool paused: false
    // Width and height of a fixed drawable in pixels; 0 × 0 follows the item.
    property size renderPixels: Qt.size(0, 0)
    // The machine's low power mode halves the frame rate, live.
    property bool lowPower: LowPower.active
    property bool covered: false
    // Rounded corners drawn by the sea itself, in points.
    property real cornerRadius: 0
    // The signed-out screens' legibility fade over the sea: drawn into the
    // processor's picture where there is one, else an item over the sea
    // (and inside the sea's layer where it has one).
    property bool legibilityFade: false
    readonly property alias clock: clock

    // Inside a layer the backing is the layer's own, and the processor's
    // picture has it drawn in: the window draws no second picture beneath.
    color: shader.ownLayer || shader.pictured ? "transparent" : Theme.color.brandNight
    radius: cornerRadius
    Accessible.ignored: true

    SeaClock {
        id: clock
        speed: root.speed
        still: root.still || Theme.reduceMotion
        stillTime: root.stillTime
        paused: root.paused || !onScreen.moving
        lowPower: root.lowPower
    }
    // Read only for whether the sea is on screen; at one tick a second it
    // seldom wakes the shared clock, and a still sea has no need to know.
    DecorationTicker {
        id: onScreen
        objectName: "seaOnScreen"
        running: !clock.still
        maxRate: 1
        covered: root.covered
    }

    ShaderEffect {
        id: shader
        objectName: "seaShader"
        readonly property bool fixedPixels: root.renderPixels.width > 0 && root.renderPixels.height > 0
        readonly property size itemPixels: Qt.size(Math.round(width * Screen.devicePixelRatio),
                                                   Math.round(height * Screen.devicePixelRatio))
        // A sea that follows its item is drawn on a software rasteriser from
        // a small picture computed on the processor (square: rounding the
        // corners takes the per-pixel program).
        readonly property bool pictured: clock.softwareRendering && !fixedPixels && root.cornerRadius <= 0
        readonly property size drawPixels: fixedPixels ? root.renderPixels : itemPixels
        // The drawable gets a layer of its own only where it has fewer
        // pixels than the item, and so saves drawing: each frame of a layer's
        // is followed by a second one of the window's. One as large as the
        // item or larger is drawn straight in, in the drawable's proportions.
        readonly property bool ownLayer: drawPixels.width < itemPixels.width || drawPixels.height < itemPixels.height
        anchors.fill: parent
        visible: !pictured
        layer.enabled: ownLayer
        layer.smooth: true
        layer.textureSize: ownLayer ? drawPixels : Qt.size(0, 0)
        property vector2d seaSize: Qt.vector2d(drawPixels.width, drawPixels.height)
        property real seaTime: clock.time
        property real seaZoom: root.zoom
        property real seaBrightness: root.brightness
        property real seaOpacity: root.seaOpacity
        property int seaOctaves: clock.octaves
        property real seaCornerRadius: root.cornerRadius * seaSize.x / Math.max(1, width)
        fragmentShader: "qrc:/MacTavrin/Ui/shaders/sea.frag.qsb"
        Rectangle {
            z: -1
            anchors.fill: parent
            visible: shader.ownLayer
            color: Theme.color.brandNight
            radius: root.cornerRadius
        }
    }
    SeaImage {
        id: picture
        objectName: "seaImage"
        anchors.fill: parent
        visible: shader.pictured
        backing: Theme.color.brandNight
        seaTime: clock.time
        seaZoom: root.zoom
        seaBrightness: root.brightness
        seaOpacity: root.seaOpacity
        seaOctaves: clock.octaves
        legibilityFade: root.legibilityFade
    }
    // Over the per-pixel program's sea, inside its layer where it has one,
    // so that the window's frames draw one picture over the whole item
    // rather than two. Hidden with it where the picture draws the sea.
    MacSeaLegibilityFade {
        objectName: "legibilityFade"
        parent: shader
        anchors.fill: parent
        visible: root.legibilityFade
        Accessible.ignored: true
    }
}
