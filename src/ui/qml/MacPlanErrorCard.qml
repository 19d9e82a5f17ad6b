import QtQuick
import MacTavrin.Ui

// The plan that did not load, with its retry.
Rectangle {
    id: card
    property var content: ({})
    signal pressed()
    width: parent ? parent.width : 600
    height: stack.implicitHeight + 38
    radius: 16
    color: Qt.rgba(40 / 255, 46 / 255, 69 / 255, 1)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.05)
    Column {
        id: stack
        y: 20
        x: 18
        width: parent.width - 36
        spacing: 10
        MacIcon { objectName: "errorCardIcon"; anchors.horizontalCenter: parent.horizontalCenter; name: "info-circle-fill"; size: 30; color: Qt.rgba(1, 69 / 255, 58 / 255, 1) }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: card.content.title || ""
            color: "white"
            font: Theme.kitFont(15, Font.DemiBold)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: card.content.body || ""
            color: Qt.rgba(1, 1, 1, 0.8)
            font: Theme.kitFont(13, Font.Normal)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        MacButton {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: (card.content.button || "").length > 0
            title: card.content.button || ""
            style: "primary"
            size: "dialog"
            onClicked: card.pressed()
        }
    }
}
