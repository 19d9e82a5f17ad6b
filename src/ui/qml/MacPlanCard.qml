import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// The plan's name and subtitle over the glow, with the upgrade button when
// one is offered.
Item {
    id: card
    property var content: ({})
    signal upgrade()
    width: parent ? parent.width : 600
    height: 94
    // The glow, clipped to the card's rounded shape.
    Item {
        id: rounded
        anchors.fill: parent
        layer.enabled: true
        layer.effect: OpacityMask { maskSource: Rectangle { width: rounded.width; height: rounded.height; radius: 16 } }
        MacPlanGlow { anchors.fill: parent }
    }
    Column {
        x: 20
        y: 18
        spacing: 6
        Accessible.role: Accessible.StaticText
        Accessible.name: (card.content.prefix || "") + (card.content.name || "") + ", " + (card.content.subtitle || "")
        Row {
            Text {
                text: card.content.prefix || ""
                visible: text.length > 0
                color: "white"
                font: Theme.kitFont(15, Font.DemiBold)
                Accessible.ignored: true
            }
            Text {
                text: card.content.name || ""
                color: card.content.nameColour || "white"
                font: Theme.kitFont(15, Font.DemiBold)
                Accessible.ignored: true
            }
        }
        Text {
            text: card.content.subtitle || ""
            color: Qt.rgba(1, 1, 1, 0.9)
            font: Theme.kitFont(12, Font.Medium)
            maximumLineCount: 1
            Accessible.ignored: true
        }
    }
    MacBlueButton {
        objectName: "planUpgrade"
        visible: (card.content.upgrade || "").length > 0
        anchors.right: parent.right
        anchors.rightMargin: 20
        y: 18 + (31 - height / 2) - 14
        title: card.content.upgrade || ""
        fixedWidth: card.content.upgradeWidth || 108
        onClicked: card.upgrade()
    }
}
