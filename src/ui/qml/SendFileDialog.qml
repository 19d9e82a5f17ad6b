import QtQuick
import QtQuick.Dialogs
import MacTavrin.Ui

// The chooser for a file a phone asked the computer for: one file at a time,
// never a folder.
Item {
    id: chooser
    property FileQuestionState question: null

    FileDialog {
        id: dialog
        title: "Send to phone"
        acceptLabel: "Send to phone"
        fileMode: FileDialog.OpenFile
        // Drawn inside the window that holds this item, wherever it was made.
        parentWindow: chooser.Window.window
        onAccepted: if (chooser.question) chooser.question.answer(selectedFile)
        onRejected: if (chooser.question) chooser.question.decline()
    }

    Connections {
        target: chooser.question
        function onOpened() { dialog.open() }
        function onDismissed() { dialog.close() }
    }
}
