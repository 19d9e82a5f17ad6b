import QtQuick
import MacTavrin.Ui

// Forgetting a phone or turning off Anywhere Access, with a failed
// attempt's error line; the destructive button never answers Return.
MacDialog {
    id: dialog
    required property PairingOverlayState pairing
    objectName: "confirmationDialog"
    title: pairing.dialogTitle
    dialogWidth: pairing.kind === "turnOffAnywhere" ? 440 : 420
    MacDialogText { text: dialog.pairing.dialogBody }
    Row {
        visible: dialog.pairing.dialogError.length > 0
        width: parent ? parent.width : 0
        spacing: 8
        Accessible.role: Accessible.StaticText
        Accessible.name: dialog.pairing.dialogError
        MacIcon { name: "exclamationmark-circle-fill"; size: 14; color: Theme.color.macDanger; y: 2 }
        Text {
            objectName: "dialogError"
            width: parent.width - 22
            wrapMode: Text.Wrap
            text: dialog.pairing.dialogError
            color: Theme.color.macDanger
            font: Theme.kitFont(13, Font.Normal)
        }
    }
    actions: [
        MacButton { title: "Cancel"; style: "secondary"; size: "dialog"; keyRole: "cancel"; onClicked: dialog.pairing.cancelDialog() },
        MacButton { objectName: "confirmButton"; title: dialog.pairing.dialogConfirm; style: "destructive"; size: "dialog"; onClicked: dialog.pairing.confirmDialog() }
    ]
}
