import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// The plan sheets' card: the offer's name and monthly price on the sea
// panel at the left, the sheet's details column at the right, a close
// button; it fades, rises and grows in once.
Item {
    id: card
    property var offer: undefined
    default property alias details: column.data
    property bool shown: false
    signal close()
    width: 640
    height: Math.max(column.implicitHeight + 50, 380)
    Accessible.role: Accessible.Dialog
    opacity: shown ? 1 : 0
    scale: shown || Theme.reduceMotion ? 1 : 0.97
    transform: Translate { y: card.shown || Theme.reduceMotion ? 0 : 28 }
    Behavior on opacity { NumberAnimation { duration: 550; easing.type: Easing.OutQuad } }
    Behavior on scale { NumberAnimation { duration: 550; easing.type: Easing.OutQuad } }
    Component.onCompleted: shown = true

    Rectangle {
        anchors.fill: parent
        radius: 22
        color: Qt.rgba(19 / 255, 23 / 255, 38 / 255, 1)
        layer.enabled: true
        layer.effect: DropShadow { color: Qt.rgba(0, 0, 0, 0.5); radius: 25; samples: 51; verticalOffset: 20; transparentBorder: true }
    }
    // The whole card is clipped to its rounded outline, so the panel is a
    // plain rectangle that meets the details column without a seam.
    Item {
        id: rounded
        anchors.fill: parent
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: Rectangle { width: rounded.width; height: rounded.height; radius: 22 }
        }
        SheetSea { objectName: "planSeaPanel"; width: 240; height: parent.height }
    }
    Item {
        width: 240
        height: parent.height
        BrandLockup { x: 24; y: 28; lockupWidth: 132; Accessible.ignored: true }
        Column {
            visible: card.offer !== undefined && card.offer !== null
            x: 24
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 28
            spacing: 8
            Text {
                text: card.offer ? card.offer.planName : ""
                color: card.offer ? card.offer.colour : "white"
                font: Theme.kitFont(40, Font.Bold)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Row {
                spacing: 4
                Accessible.role: Accessible.StaticText
                Accessible.name: (card.offer ? card.offer.price : "") + " a month"
                Text { text: card.offer ? card.offer.price : ""; color: "white"; font: Theme.kitFont(22, Font.Bold); Accessible.ignored: true }
                Text { anchors.baseline: parent.children[0].baseline; text: "/month"; color: Qt.rgba(1, 1, 1, 0.7); font: Theme.kitFont(13, Font.Medium); Accessible.ignored: true }
            }
        }
    }
    Column {
        id: column
        x: 240 + 28
        y: 28
        width: parent.width - 240 - 56
        spacing: 18
    }
    Rectangle { anchors.fill: parent; radius: 22; color: "transparent"; border.width: 1; border.color: Qt.rgba(1, 1, 1, 0.1) }
    MacSheetClose { anchors.right: parent.right; anchors.rightMargin: 24; y: 20; onClicked: card.close() }
}
