import QtQuick
import MacTavrin.Ui

// The code a phone types or scans, with its countdown; the state's tick
// re-reads the clock every second. An owner without the phone app yet finds
// its store badges at the foot.
Rectangle {
    id: screen
    required property PairingOverlayState pairing
    property AccountPagesState phoneApp: null
    objectName: "pairingCodeScreen"
    // The window's background shows through (see the page scaffold).
    color: "transparent"

    Column {
        anchors.centerIn: parent
        width: parent.width - 64
        spacing: 14
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Pair your phone"
            color: "white"
            font: Theme.kitFont(20, Font.DemiBold)
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            width: parent.width
            visible: screen.pairing.showsQR
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Open Tavrin on your phone and scan this code."
            color: Theme.color.macTextSecondary
            font: Theme.kitFont(13, Font.Normal)
        }
        Item {
            visible: screen.pairing.showsQR
            width: parent.width
            height: 220
            Item {
                objectName: "pairingQR"
                anchors.centerIn: parent
                width: 200
                height: 200
                MacQRCode {
                    objectName: "pairingQRCode"
                    anchors.fill: parent
                    payload: screen.pairing.qr
                    clipRadius: 18
                    opacity: screen.pairing.qrOpacity
                    Accessible.role: Accessible.Graphic
                    Accessible.name: screen.pairing.qrLabel
                }
                Text {
                    visible: screen.pairing.expired
                    anchors.centerIn: parent
                    anchors.verticalCenterOffset: -52
                    text: "Code expired"
                    color: "white"
                    font: Theme.kitFont(13, Font.Medium)
                }
            }
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Or enter this code on your phone"
            color: Theme.color.macTextSecondary
            font: Theme.kitFont(12, Font.Normal)
        }
        Text {
            objectName: "pairingCode"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: screen.pairing.code
            color: "white"
            opacity: screen.pairing.codeOpacity
            font.family: Theme.kitFont(34, Font.Light).family
            font.pixelSize: 34
            font.weight: Font.Light
            font.letterSpacing: 1.36
            Accessible.name: screen.pairing.codeLabel
        }
        Text {
            objectName: "pairingCountdown"
            visible: !screen.pairing.expired
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: screen.pairing.countdown
            color: Theme.color.macTextSecondary
            font: Theme.kitFont(12, Font.Normal)
        }
        Item {
            visible: !screen.pairing.expired
            width: parent.width
            height: cancelAlone.height + 10
            MacButton {
                id: cancelAlone
                objectName: "cancelCodeButton"
                y: 10
                anchors.horizontalCenter: parent.horizontalCenter
                title: "Cancel"; style: "secondary"; size: "dialog"; keyRole: "cancel"
                onClicked: screen.pairing.cancelCode()
            }
        }
        Item {
            visible: screen.pairing.expired
            width: parent.width
            height: expiredRow.height + 10
            Row {
                id: expiredRow
                y: 10
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10
                MacButton { title: "Cancel"; style: "secondary"; size: "dialog"; keyRole: "cancel"; onClicked: screen.pairing.cancelCode() }
                MacButton { objectName: "refreshCodeButton"; title: "Refresh code"; style: "primary"; size: "dialog"; keyRole: "default"; onClicked: screen.pairing.refresh() }
            }
        }
    }

    Row {
        objectName: "pairingPhoneAppBadges"
        visible: screen.phoneApp !== null && screen.phoneApp.hasPhoneApp
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 28
        spacing: 10
        MacStoreBadge {
            size: "settings"
            texts: screen.phoneApp ? screen.phoneApp.appStoreBadge : ({})
            icon: "logo-apple"
            onActivated: screen.phoneApp.openAppStore()
        }
        MacStoreBadge {
            size: "settings"
            texts: screen.phoneApp ? screen.phoneApp.googlePlayBadge : ({})
            image: "store-mark-google-play"
            onActivated: screen.phoneApp.openGooglePlay()
        }
    }
}
