import QtQuick
import QtQuick.Window
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// A card on the drifting spectrum gradient: ticks at most 30 times a
// second, paused under reduce motion and while its window is inactive.
Item {
    id: card
    property real cornerRadius: 16
    default property alias content: holder.data
    // A fixed time for the gallery and tests; below 0 the clock runs.
    property real manualTime: -1
    property real time: Theme.referenceTime()
    readonly property var frame: Theme.gradientFrame(manualTime >= 0 ? manualTime : time)

    Timer {
        interval: 33
        repeat: true
        running: card.manualTime < 0 && !Theme.reduceMotion && card.visible && (card.Window.window ? card.Window.active : true)
        onTriggered: card.time = Theme.referenceTime()
    }
    Item {
        id: clipped
        anchors.fill: parent
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: Rectangle { width: clipped.width; height: clipped.height; radius: card.cornerRadius }
        }
        RadialGradient {
            anchors.fill: parent
            horizontalOffset: (card.frame.centerX - 0.5) * width
            verticalOffset: (card.frame.centerY - 0.5) * height
            horizontalRadius: card.frame.endRadius * width / 2
            verticalRadius: card.frame.endRadius * height / 2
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
}
