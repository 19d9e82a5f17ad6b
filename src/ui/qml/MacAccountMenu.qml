import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// The account menu beside the profile card: "Sign Out", and above it the
// hidden "Review Pairing…" while the review command shows.
Item {
    id: menu
    // The window closes the menu first, then signs out.
    signal signOutChosen()
    property bool reviewCommandShown: false
    signal reviewPairingChosen()
    width: Math.max(item.width, reviewItem.visible ? reviewItem.width : 0) + 12
    height: item.height + 12 + (reviewItem.visible ? reviewItem.height + 4 : 0)
    Accessible.role: Accessible.PopupMenu
    Accessible.name: "Account"

    Rectangle {
        anchors.fill: parent
        radius: 9
        color: Qt.rgba(42 / 255, 47 / 255, 68 / 255, 1)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.1)
        layer.enabled: true
        layer.effect: DropShadow {
            color: Qt.rgba(0, 0, 0, 0.35)
            radius: 15
            samples: 31
            verticalOffset: 10
        }
    }
    // Only while the backend's flag is set and Alt is held: no item at all
    // otherwise, not a disabled one.
    Rectangle {
        id: reviewItem
        objectName: "reviewPairingCommand"
        visible: menu.reviewCommandShown
        x: 6
        y: 6
        width: Math.max(150, reviewLabel.implicitWidth + 12 + 14)
        height: 34
        radius: 8
        color: reviewArea.pressed || reviewArea.containsMouse ? Qt.rgba(1, 1, 1, 0.1) : "transparent"
        Accessible.role: Accessible.MenuItem
        Accessible.name: reviewLabel.text
        Accessible.onPressAction: menu.reviewPairingChosen()
        Text {
            id: reviewLabel
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            text: "Review Pairing…"
            Accessible.ignored: true
            color: "white"
            font: Theme.kitFont(13, Font.Normal)
        }
        MouseArea {
            id: reviewArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: menu.reviewPairingChosen()
        }
        MacFocusable { live: menu.reviewCommandShown; onPressed: menu.reviewPairingChosen() }
    }
    Rectangle {
        id: item
        objectName: "signOutButton"
        x: 6
        y: reviewItem.visible ? reviewItem.y + reviewItem.height + 4 : 6
        width: Math.max(150, label.implicitWidth + 12 + 14)
        height: 34
        radius: 8
        // The darker red while pressed or under the pointer.
        color: area.pressed || area.containsMouse ? "#EB3F35" : "#FF453A"
        Accessible.role: Accessible.MenuItem
        Accessible.name: "Sign Out"
        Accessible.onPressAction: menu.signOutChosen()
        Row {
            id: label
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            MacIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "rectangle-portrait-and-arrow-right"
                size: 16
                color: "white"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Sign Out"
                color: "white"
                font: Theme.kitFont(13, Font.Normal)
            }
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            onClicked: menu.signOutChosen()
        }
        MacFocusable { onPressed: menu.signOutChosen() }
    }
}
