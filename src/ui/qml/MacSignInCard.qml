import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// The floating glass card of the sign-in and set-new-password panels:
// 340 pt wide, the dark-blue fill over the sea, a soft shadow and a fine
// white rim; its height follows the content.
Item {
    id: card
    default property alias content: body.data
    property real contentHeight: body.childrenRect.height
    width: 340
    height: 28 + contentHeight + 24
    Behavior on height { NumberAnimation { duration: Theme.reduceMotion ? 0 : 200; easing.type: Easing.OutQuad } }
    // The shadow: black at 0.35 blurred over 20 pt, 16 pt down. A glow
    // of the card's shape draws only the shadow, never a slab under the
    // translucent fill.
    RectangularGlow {
        objectName: "signInCardShadow"
        anchors.fill: parent
        anchors.topMargin: 16
        anchors.bottomMargin: -16
        glowRadius: 20
        cached: true
        spread: 0
        cornerRadius: 18 + glowRadius
        color: Qt.rgba(0, 0, 0, 0.35)
    }
    Rectangle {
        anchors.fill: parent
        radius: 18
        color: Qt.rgba(35 / 255, 40 / 255, 59 / 255, 0.82)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }
    Item {
        id: body
        x: 24
        y: 28
        width: card.width - 48
        height: card.contentHeight
    }
}
