import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// One line in the brand face with a band of light sweeping across its
// letters; its width is capped, the text cut rather than wrapped. Under
// reduce motion only the words show.
Item {
    id: word
    property string text: ""
    property color base: "#dbdee5"
    property string hudState: "thinking"
    property real size: 16
    property real maxWidth: 0
    property real seconds: HUDArt.now()
    readonly property bool shines: !Theme.reduceMotion
    readonly property var band: HUDArt.shineBand(hudState, width, seconds)
    implicitWidth: HUDArt.cappedWidth(measure.implicitWidth, maxWidth)
    implicitHeight: label.implicitHeight
    width: implicitWidth
    height: implicitHeight

    Text {
        id: measure
        visible: false
        text: word.text
        font: Theme.brandFont(1, word.size)
    }
    Text {
        id: label
        width: word.width
        text: word.text
        font: Theme.brandFont(1, word.size)
        color: word.base
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    DecorationTicker {
        maxRate: 30
        running: word.shines
        onTicked: word.seconds = HUDArt.now()
    }
    Item {
        id: light
        anchors.fill: parent
        visible: false
        Rectangle {
            x: word.band.x
            width: word.band.width
            height: parent.height
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0) }
                GradientStop { position: 0.5; color: "white" }
                GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0) }
            }
        }
    }
    OpacityMask {
        visible: word.shines
        anchors.fill: parent
        source: light
        maskSource: label
    }
}
