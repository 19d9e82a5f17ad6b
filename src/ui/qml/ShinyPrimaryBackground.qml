import QtQuick
import MacTavrin.Ui

// The shiny primary look: an indigo pill inside an indigo frame, both with
// gradients from bottom to top; pressed, the pill glows from inside.
Item {
    id: root
    property bool pressed: false
    property var shinyPalette: BrandVisuals.shinyPalette("standard")
    readonly property var look: BrandVisuals.shinyPress(pressed)
    property real glow: look.glowOpacity
    Behavior on glow { NumberAnimation { duration: BrandVisuals.shinyPressSeconds() * 1000; easing.type: Easing.Linear } }

    Rectangle {
        objectName: "shinyFrame"
        anchors.fill: parent
        radius: root.shinyPalette.frameRadius
        clip: true
        gradient: Gradient {
            GradientStop { position: 0; color: root.shinyPalette.frame[root.shinyPalette.frame.length - 1] }
            GradientStop { position: 1; color: root.shinyPalette.frame[0] }
        }
        Rectangle {
            objectName: "shinyPill"
            anchors.fill: parent
            anchors.margins: root.shinyPalette.ring
            radius: root.shinyPalette.pillRadius
            gradient: Gradient {
                GradientStop { position: 0; color: root.shinyPalette.pill[root.shinyPalette.pill.length - 1] }
                GradientStop { position: 1; color: root.shinyPalette.pill[0] }
            }
            // The inner glow: three rings fading inwards over 3 points.
            Repeater {
                model: 3
                Rectangle {
                    required property int index
                    anchors.fill: parent
                    anchors.margins: index
                    radius: Math.max(0, root.shinyPalette.pillRadius - index)
                    color: "transparent"
                    border.width: 1
                    border.color: root.shinyPalette.glow
                    opacity: root.glow * (0.9 - 0.3 * index)
                }
            }
        }
    }
}
