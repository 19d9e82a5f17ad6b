import QtQuick
import MacTavrin.Ui

// The sidebar's phone-app card: the QR code of the iPhone link with its
// caption, and both store badges, on the dark sea.
Item {
    id: card
    objectName: "phoneAppCard"
    required property AccountPagesState views
    width: parent ? parent.width : 208
    height: 194

    // A layer over the window stops the sea.
    property bool covered: false

    // The sea and its shade round their own corners: a mask layer would
    // draw the window twice for each frame of the sea.
    SeaBackground {
        objectName: "phoneAppCardSea"
        anchors.fill: parent
        speed: 0.6
        zoom: 0.45
        brightness: 0.9
        seaOpacity: 1
        stillTime: 14
        renderPixels: Qt.size(208, 194)
        cornerRadius: 14
        covered: card.covered
    }
    Rectangle {
        anchors.fill: parent
        radius: 14
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(11 / 255, 16 / 255, 34 / 255, 0.1) }
            GradientStop { position: 0.55; color: Qt.rgba(11 / 255, 16 / 255, 34 / 255, 0.25) }
            GradientStop { position: 1; color: Qt.rgba(11 / 255, 16 / 255, 34 / 255, 0.55) }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.1)
    }

    Column {
        x: 13
        y: 12
        width: parent.width - 26
        spacing: 8
        Row {
            spacing: 10
            MacQRCode {
                objectName: "phoneAppCardQR"
                width: 60
                height: 60
                payload: card.views.phoneAppURL
                clipRadius: 8
                Accessible.ignored: true
            }
            Column {
                width: 93
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                Text {
                    width: parent.width
                    // No-break spaces: the line can break only between "for" and "your".
                    text: "Tavrin\u00A0for your\u00A0phone"
                    color: "white"
                    font: Theme.kitFont(13, Font.DemiBold)
                    wrapMode: Text.Wrap
                    style: Text.Raised
                    styleColor: Qt.rgba(0, 0, 0, 0.45)
                }
                Text {
                    text: "Scan to get it"
                    color: "white"
                    font: Theme.kitFont(11, Font.Medium)
                    style: Text.Raised
                    styleColor: Qt.rgba(0, 0, 0, 0.45)
                }
            }
        }
        MacStoreBadge {
            objectName: "cardAppStoreBadge"
            size: "card"
            fixedWidth: 179
            texts: card.views.appStoreBadge
            image: "store-mark-app-store"
            onActivated: card.views.openAppStore()
        }
        MacStoreBadge {
            objectName: "cardGooglePlayBadge"
            size: "card"
            fixedWidth: 179
            texts: card.views.googlePlayBadge
            image: "store-mark-google-play"
            onActivated: card.views.openGooglePlay()
        }
    }
}
