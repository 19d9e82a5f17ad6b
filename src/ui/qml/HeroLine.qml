import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// The two-line promise at the largest size from 34 down that fits.
Item {
    id: hero
    property real minimumSize: 22
    property real offeredWidth: parent ? parent.width : 600
    readonly property real size: Theme.heroSize(minimumSize, offeredWidth)
    readonly property real lineHeight: 1.05 * size
    readonly property font lineFont: {
        var f = Theme.brandFont(0, size)
        f.letterSpacing = size * -0.025
        return f
    }
    visible: size > 0
    implicitWidth: Math.max(first.implicitWidth, second.implicitWidth + 12)
    implicitHeight: 2 * lineHeight
    Accessible.role: Accessible.Heading
    Accessible.name: "Tell your computer what to do. From literally anywhere."

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 0
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: first.implicitWidth
            height: hero.lineHeight
            Accessible.ignored: true
            Text {
                id: first
                anchors.verticalCenter: parent.verticalCenter
                text: "Tell your computer what to do."
                color: "white"
                font: hero.lineFont
                layer.enabled: true
                layer.effect: DropShadow { cached: true; color: Qt.rgba(5 / 255, 10 / 255, 31 / 255, 0.45); radius: 9; samples: 19; verticalOffset: 2; transparentBorder: true }
            }
        }
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: second.implicitWidth
            height: hero.lineHeight
            Accessible.ignored: true
            Rectangle {
                objectName: "heroHighlight"
                x: -6
                y: 1 + 1
                width: parent.width + 12
                height: parent.height - 2
                radius: 6
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Qt.rgba(30 / 255, 58 / 255, 138 / 255, 0) }
                    GradientStop { position: 0.5; color: Qt.rgba(30 / 255, 58 / 255, 138 / 255, 0.35) }
                    GradientStop { position: 1; color: Qt.rgba(30 / 255, 58 / 255, 138 / 255, 0.7) }
                }
            }
            Text {
                id: second
                anchors.verticalCenter: parent.verticalCenter
                text: "From literally anywhere."
                font: hero.lineFont
                color: "white"
                visible: false
            }
            LinearGradient {
                id: fill
                anchors.fill: second
                start: Qt.point(0, 0)
                end: Qt.point(second.width, 0)
                source: second
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(191 / 255, 219 / 255, 254 / 255, 1) }
                    GradientStop { position: 1; color: Qt.rgba(96 / 255, 165 / 255, 250 / 255, 1) }
                }
                layer.enabled: true
                layer.effect: DropShadow { cached: true; color: Qt.rgba(5 / 255, 10 / 255, 31 / 255, 0.45); radius: 4.5; samples: 10; verticalOffset: 2; transparentBorder: true }
            }
        }
    }
}
