import QtQuick
import MacTavrin.Ui

// An error row under a control: the icon and the message, wrapping as far
// as it needs; read once.
Item {
    id: row
    property string message
    implicitHeight: Math.max(14, label.implicitHeight)
    Accessible.role: Accessible.StaticText
    Accessible.name: message
    MacIcon {
        id: icon
        name: "auth-error"
        size: 14
        color: Qt.rgba(1, 69 / 255, 58 / 255, 1)
        y: 1
    }
    Text {
        id: label
        anchors.left: icon.right
        anchors.leftMargin: 6
        anchors.right: parent.right
        text: row.message
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: "white"
        font: Theme.kitFont(13, Font.Normal)
        Accessible.ignored: true
    }
}
