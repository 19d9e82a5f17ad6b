import QtQuick
import MacTavrin.Ui

// The offer of a newer version with its release notes.
MacDialog {
    id: sheet
    // UpdateViewState.sheet of an "available" sheet
    property var info: ({})
    signal later()
    signal install()

    title: info.title || ""
    dialogWidth: 560
    MacDialogText { objectName: "updateMessage"; text: sheet.info.message || "" }
    Rectangle {
        objectName: "updateNotes"
        visible: (sheet.info.notes || []).length > 0
        width: parent.width
        height: visible ? notes.implicitHeight + 24 : 0
        radius: 10
        color: Qt.rgba(1, 1, 1, 0.04)
        Column {
            id: notes
            x: 14
            y: 12
            width: parent.width - 28
            spacing: 6
            Text {
                text: "What’s New"
                color: Qt.rgba(1, 1, 1, 0.8)
                font: Theme.kitFont(12, Font.Normal)
            }
            Repeater {
                model: sheet.info.notes || []
                Text {
                    objectName: "updateNote" + index
                    width: notes.width
                    text: "• " + modelData
                    color: Qt.rgba(1, 1, 1, 0.85)
                    font: Theme.kitFont(13, Font.Normal)
                    wrapMode: Text.Wrap
                }
            }
        }
    }
    actions: [
        MacButton { title: "Remind Me Later"; style: "secondary"; size: "dialog"; keyRole: "cancel"; onClicked: sheet.later() },
        MacButton { title: "Install and Relaunch"; style: "primary"; size: "dialog"; keyRole: "default"; onClicked: sheet.install() }
    ]
}
