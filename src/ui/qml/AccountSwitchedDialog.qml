import QtQuick
import MacTavrin.Ui

// This Mac now belongs to another account than before; OK (Return) closes it.
MacDialog {
    id: dialog
    required property WindowState windowState
    signal ok()
    objectName: "accountSwitchedDialog"
    readonly property var texts: windowState.accountSwitchedDialog
    title: texts.title
    dialogWidth: 420
    MacDialogText { text: dialog.texts.body }
    actions: [
        MacButton { title: dialog.texts.confirm; style: "primary"; size: "dialog"; keyRole: "default"; onClicked: dialog.ok() }
    ]
}
