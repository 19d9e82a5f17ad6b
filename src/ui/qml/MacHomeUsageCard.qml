import QtQuick
import MacTavrin.Ui

// The AI usage running low or used up, with the upgrade offer.
Item {
    id: card
    objectName: "usageCard"
    property var row: ({})
    signal upgrade()
    width: parent ? parent.width : 600
    height: Math.max(texts.implicitHeight, button.height, 26) + 28

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Theme.color.macCardFill
        border.width: 1
        border.color: Theme.color.macHairline
    }
    Item {
        id: icon
        x: 16
        width: 26
        height: 26
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: true
        MacUsageRing {
            visible: !card.row.usedUp
            anchors.centerIn: parent
            remaining: card.row.remaining || 0
        }
        // The used-up mark.
        Rectangle {
            visible: !!card.row.usedUp
            anchors.fill: parent
            radius: 13
            color: Qt.rgba(0.94, 0.27, 0.27, 0.2)
            Row {
                anchors.centerIn: parent
                spacing: 4
                Rectangle { width: 3.5; height: 10; radius: 1; color: Theme.color.macRed }
                Rectangle { width: 3.5; height: 10; radius: 1; color: Theme.color.macRed }
            }
        }
    }
    Column {
        id: texts
        x: icon.x + icon.width + 14
        width: Math.max(0, button.x - 8 - x)
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Accessible.role: Accessible.StaticText
        Accessible.name: card.row.detail ? card.row.title + ", " + card.row.detail : (card.row.title || "")
        Text {
            width: parent.width
            text: card.row.title || ""
            color: "white"
            font: Theme.kitFont(13, Font.DemiBold)
            elide: Text.ElideRight
            Accessible.ignored: true
        }
        Text {
            visible: !!card.row.detail
            width: parent.width
            text: card.row.detail || ""
            color: Qt.rgba(1, 1, 1, 0.7)
            font: Theme.kitFont(12, Font.Normal)
            elide: Text.ElideRight
            Accessible.ignored: true
        }
    }
    MacButton {
        id: button
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        title: card.row.upgradeTitle || ""
        style: "primary"
        size: "row"
        onClicked: card.upgrade()
    }
}
