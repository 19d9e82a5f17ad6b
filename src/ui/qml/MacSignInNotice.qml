import QtQuick
import MacTavrin.Ui

// The notice over the sign-in methods: icon, message and the close control.
Rectangle {
    id: notice
    property string message
    property string icon: "AuthErrorIcon"
    signal closed()
    radius: 12
    color: Qt.rgba(1, 69 / 255, 58 / 255, 0.12)
    implicitHeight: Math.max(32, label.implicitHeight) + 4
    MacIcon {
        id: mark
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        size: 16
        name: notice.icon === "AuthOfflineIcon" ? "auth-offline" : "auth-error"
        color: Qt.rgba(1, 69 / 255, 58 / 255, 1)
    }
    Text {
        id: label
        anchors.left: mark.right
        anchors.leftMargin: 10
        anchors.right: close.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: notice.message
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: "white"
        font: Theme.brandFont(1, 13)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Item {
        id: close
        objectName: "noticeClose"
        width: 32; height: 32
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        Accessible.role: Accessible.Button
        Accessible.name: "Close"
        Accessible.onPressAction: notice.closed()
        MacIcon { anchors.fill: parent; size: 32; name: "auth-close"; color: "white"; opacity: closeArea.pressed ? 0.75 : 1 }
        MouseArea { id: closeArea; anchors.fill: parent; onClicked: notice.closed() }
        MacFocusable { onPressed: notice.closed() }
    }
}
