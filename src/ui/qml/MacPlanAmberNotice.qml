import QtQuick
import MacTavrin.Ui

// A payment notice in amber, with its button while it has one.
Rectangle {
    id: notice
    property var content: ({})
    signal pressed()
    width: parent ? parent.width : 600
    height: Math.max(26, texts.implicitHeight, button.visible ? button.height : 0) + 28
    radius: 16
    color: Qt.rgba(58 / 255, 47 / 255, 28 / 255, 1)
    border.width: 1
    border.color: Qt.rgba(245 / 255, 158 / 255, 11 / 255, 0.45)
    MacIcon { id: icon; x: 16; anchors.verticalCenter: parent.verticalCenter; name: "exclamationmark-triangle"; size: 26; color: "#f59e0b" }
    Column {
        id: texts
        anchors.left: icon.right
        anchors.leftMargin: 14
        anchors.right: button.visible ? button.left : parent.right
        anchors.rightMargin: button.visible ? 8 : 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Accessible.role: Accessible.StaticText
        Accessible.name: (notice.content.title || "") + ", " + (notice.content.body || "")
        Text { width: parent.width; text: notice.content.title || ""; color: "white"; font: Theme.kitFont(13, Font.DemiBold); elide: Text.ElideRight; Accessible.ignored: true }
        Text { width: parent.width; text: notice.content.body || ""; color: Qt.rgba(1, 1, 1, 0.8); font: Theme.kitFont(12, Font.Normal); elide: Text.ElideRight; maximumLineCount: 1; Accessible.ignored: true }
    }
    MacButton {
        id: button
        visible: (notice.content.button || "").length > 0
        enabled: notice.content.enabled === true
        opacity: enabled ? 1 : 0.5
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        title: notice.content.button || ""
        style: "primary"
        size: "row"
        onClicked: if (enabled) notice.pressed()
    }
}
