import QtQuick
import MacTavrin.Ui

// The Settings page's phone-app card on the moving gradient: the QR code
// of the iPhone link and both store badges.
MacGradientCard {
    id: card
    objectName: "phoneAppSettingsCard"
    required property AccountPagesState views
    cornerRadius: 16
    width: parent ? parent.width : 600
    height: row.implicitHeight + 36

    Row {
        id: row
        x: 18
        y: 18
        spacing: 18
        MacQRCode {
            objectName: "phoneAppSettingsQR"
            width: 96
            height: 96
            anchors.verticalCenter: parent.verticalCenter
            payload: card.views.phoneAppURL
            clipRadius: 12
            Accessible.ignored: true
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Text {
                text: "Control this Mac from your phone"
                color: "white"
                font: Theme.kitFont(15, Font.Medium)
            }
            Item { width: 1; height: 4 }
            Row {
                spacing: 10
                MacStoreBadge {
                    objectName: "settingsAppStoreBadge"
                    size: "settings"
                    texts: card.views.appStoreBadge
                    icon: "logo-apple"
                    onActivated: card.views.openAppStore()
                }
                MacStoreBadge {
                    objectName: "settingsGooglePlayBadge"
                    size: "settings"
                    texts: card.views.googlePlayBadge
                    image: "store-mark-google-play"
                    onActivated: card.views.openGooglePlay()
                }
            }
        }
    }
}
