import QtQuick
import QtQuick.Window
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// A card on the drifting spectrum gradient: ticks at most 30 times a
// second, paused under reduce motion, while its window is inactive and
// whenever it is not on screen (`covered`: a layer lies over it).
Item {
    id: card
    property real cornerRadius: 16
    default property alias content: holder.data
    // A still source for the gallery and tests; none: the clock runs.
    property TimeSource timeSource: null
    readonly property bool still: timeSource !== null && timeSource.still >= 0
    property real time: Theme.referenceTime()
    readonly property var frame: Theme.gradientEllipse(still ? timeSource.still : time, width, height)
    property bool covered: false

    DecorationTicker {
        objectName: "gradientTicker"
        maxRate: 30
        running: !card.still && !Theme.reduceMotion && (card.Window.window ? card.Window.active : true)
        covered: card.covered
        onTicked: card.time = Theme.referenceTime()
        // A card coming back on screen shows the time now, not where it stopped.
        onMovingChanged: if (moving) card.time = Theme.referenceTime()
    }
    RadialGradient {
        anchors.fill: parent
        // The gradient keeps to the card's rounded outline through a mask
        // of its own that never changes: a mask layer over the moving
        // gradient would draw the window twice for each of its frames.
        source: Rectangle { width: card.width; height: card.height; radius: card.cornerRadius }
        horizontalOffset: card.frame.centerX - width / 2
        verticalOffset: card.frame.centerY - height / 2
        horizontalRadius: card.frame.radiusX
        verticalRadius: card.frame.radiusY
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.spectrumStops[0].color }
            GradientStop { position: Theme.spectrumStops[0].location; color: Theme.spectrumStops[0].color }
            GradientStop { position: Theme.spectrumStops[1].location; color: Theme.spectrumStops[1].color }
            GradientStop { position: Theme.spectrumStops[2].location; color: Theme.spectrumStops[2].color }
            GradientStop { position: Theme.spectrumStops[3].location; color: Theme.spectrumStops[3].color }
            GradientStop { position: Theme.spectrumStops[4].location; color: Theme.spectrumStops[4].color }
            GradientStop { position: Theme.spectrumStops[5].location; color: Theme.spectrumStops[5].color }
            GradientStop { position: Theme.spectrumStops[6].location; color: Theme.spectrumStops[6].color }
        }
    }
    Item { id: holder; anchors.fill: parent }
}
