import QtQuick
import MacTavrin.Ui

// A phone announced itself and waits for the owner's answer.
MacDialog {
    id: sheet
    required property PairingOverlayState pairing
    objectName: "pairingRequestSheet"
    title: "Pair phone?"
    dialogWidth: 420
    MacDialogText { objectName: "pairingRequestText"; text: sheet.pairing.requestText }
    actions: [
        MacButton { objectName: "declineButton"; title: "Decline"; style: "secondary"; size: "dialog"; keyRole: "cancel"; onClicked: sheet.pairing.decline() },
        MacButton { objectName: "acceptButton"; title: "Accept"; style: "primary"; size: "dialog"; keyRole: "default"; onClicked: sheet.pairing.accept() }
    ]
}
