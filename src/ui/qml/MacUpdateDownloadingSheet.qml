import QtQuick
import MacTavrin.Ui

// A running download with its progress; Cancel (or Escape) stops it.
MacDialog {
    id: sheet
    // UpdateViewState.sheet of a "downloading" sheet
    property var info: ({})
    signal cancel()

    title: info.title || ""
    dialogWidth: 460
    Item {
        objectName: "downloadBar"
        width: parent.width
        height: 4
        Accessible.ignored: true
        Rectangle { anchors.fill: parent; radius: 2; color: Qt.rgba(1, 1, 1, 0.1) }
        Rectangle {
            objectName: "downloadFill"
            height: 4
            radius: 2
            color: Theme.color.macAccent
            width: parent.width * (sheet.info.fraction || 0)
        }
    }
    actions: [
        MacButton { title: "Cancel"; style: "secondary"; size: "dialog"; keyRole: "cancel"; onClicked: sheet.cancel() }
    ]
    accessory: [
        Text {
            objectName: "downloadProgress"
            text: sheet.info.progressText || ""
            color: Qt.rgba(1, 1, 1, 0.8)
            font.family: Theme.kitFont(12, Font.Normal).family
            font.pixelSize: 12
        }
    ]
}
