import QtQuick
import MacTavrin.Ui

// The sidebar's foot: whose account this Mac uses, its plan, and "More"
// for the account menu.
Item {
    id: card
    // The account views' profileCard value.
    property var profile: ({})
    signal open()
    signal more()
    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(35, 4 + Math.max(28, names.implicitHeight))

    MacAvatar {
        id: avatar
        x: 13
        y: 4 + (card.height - 4 - height) / 2
        account: card.profile
        size: 28
        initialsSize: 11
    }
    Item {
        id: nameArea
        objectName: "profileCardName"
        x: avatar.x + avatar.width
        y: 4
        width: (moreButton.visible ? moreButton.x : card.width - 13) - x
        height: card.height - 4
        Accessible.role: card.profile.canOpen ? Accessible.Button : Accessible.StaticText
        Accessible.name: card.profile.hasPlan ? card.profile.name + ", " + card.profile.planName : (card.profile.name || "")
        Accessible.onPressAction: if (card.profile.canOpen) card.open()
        Column {
            id: names
            x: 10
            width: parent.width - 10 - (card.profile.hasMore ? 5 : 0)
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            Text {
                objectName: "profileCardNameText"
                width: parent.width
                text: card.profile.name || ""
                textFormat: Text.PlainText
                color: "white"
                font: Theme.kitFont(14, Font.Medium)
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            MacPlanLine {
                objectName: "profileCardPlan"
                visible: !!card.profile.hasPlan
                width: parent.width
                name: card.profile.planName || ""
                planID: card.profile.planID || ""
                paid: !!card.profile.paid
            }
        }
        // Takes clicks even without an action; does nothing then.
        MouseArea {
            anchors.fill: parent
            onClicked: if (card.profile.canOpen) card.open()
        }
        MacFocusable { live: !!card.profile.canOpen; onPressed: card.open() }
    }
    Item {
        id: moreButton
        objectName: "profileCardMore"
        visible: !!card.profile.hasMore
        anchors.right: parent.right
        anchors.rightMargin: 13
        y: 4
        width: 24
        height: card.height - 4
        Accessible.role: Accessible.Button
        Accessible.name: "More"
        Accessible.onPressAction: card.more()
        MacIcon {
            anchors.centerIn: parent
            name: "ellipsis"
            size: 16
            color: Qt.rgba(1, 1, 1, 0.6)
        }
        MouseArea { anchors.fill: parent; onClicked: card.more() }
        MacFocusable { onPressed: card.more() }
    }
}
