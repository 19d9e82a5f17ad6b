import QtQuick
import MacTavrin.Ui

// How a pairing attempt ended; "Try again" waits out a lock-out.
Rectangle {
    id: screen
    required property PairingOverlayState pairing
    objectName: "pairingOutcomeScreen"
    // The window's background shows through (see the page scaffold).
    color: "transparent"

    Column {
        anchors.centerIn: parent
        width: parent.width - 64
        spacing: 14
        MacIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: screen.pairing.outcomePaired ? "iphone" : "exclamationmark-triangle"
            size: screen.pairing.outcomePaired ? 44 : 40
            color: screen.pairing.outcomePaired ? "white" : Theme.color.macRed
        }
        Text {
            objectName: "outcomeTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: screen.pairing.outcomeTitle
            color: "white"
            font: Theme.kitFont(20, Font.DemiBold)
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "outcomeBody"
            visible: !screen.pairing.outcomePaired
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, 420)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: screen.pairing.outcomeBody
            color: Theme.color.macTextSecondary
            font: Theme.kitFont(13, Font.Normal)
        }
        Text {
            visible: screen.pairing.outcomePaired
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: screen.pairing.outcomeStatus
            color: Theme.color.macSuccess
            font: Theme.kitFont(12, Font.Medium)
        }
        Item {
            width: parent.width
            height: buttons.height + 14
            Row {
                id: buttons
                y: 14
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10
                MacButton {
                    visible: !screen.pairing.outcomePaired
                    title: "Cancel"; style: "secondary"; size: "dialog"; keyRole: "cancel"
                    onClicked: screen.pairing.done()
                }
                MacButton {
                    objectName: "tryAgainButton"
                    visible: !screen.pairing.outcomePaired
                    title: "Try again"; style: "primary"; size: "dialog"; keyRole: "default"
                    enabled: !screen.pairing.retryWaiting
                    opacity: enabled ? 1 : 0.5
                    onClicked: screen.pairing.tryAgain()
                }
                MacButton {
                    visible: screen.pairing.outcomePaired
                    title: "Done"; style: "primary"; size: "dialog"; keyRole: "default"
                    onClicked: screen.pairing.done()
                }
            }
        }
    }
}
