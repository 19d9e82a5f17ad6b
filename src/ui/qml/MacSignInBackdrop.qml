import QtQuick
import MacTavrin.Ui

// What stands behind both signed-out screens: the sea, the legibility fade,
// and on the left the idling brand lockup over the hero line. The panel
// goes in `panel`.
Item {
    id: backdrop
    default property alias panel: slot.data
    property bool covered: false
    SeaBackground {
        objectName: "signInSea"
        anchors.fill: parent
        speed: 0.8
        zoom: 0.3
        brightness: 0.9
        seaOpacity: 1
        stillTime: 14
        covered: backdrop.covered
        legibilityFade: true
    }
    Item {
        id: brandArea
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.right: slot.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        Column {
            anchors.centerIn: parent
            spacing: 40
            BrandLockup { objectName: "signInLockup"; lockupWidth: 266.25; motion: "idle"; covered: backdrop.covered; anchors.horizontalCenter: parent.horizontalCenter }
            HeroLine { minimumSize: 34; offeredWidth: brandArea.width; anchors.horizontalCenter: parent.horizontalCenter }
        }
    }
    Item {
        id: slot
        width: 340
        height: childrenRect.height
        anchors.right: parent.right
        anchors.rightMargin: 40
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: 9
    }
}
