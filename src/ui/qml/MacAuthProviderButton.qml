import QtQuick
import MacTavrin.Ui

// One sign-in method: white Apple and Google buttons, the navy e-mail one;
// "Signing in…" with a spinner while that provider signs in.
Rectangle {
    id: button
    property var method: ({})
    readonly property string provider: method.provider || "email"
    signal activated()
    height: 52
    radius: 12
    opacity: (method.opacity === undefined ? 1 : method.opacity) * (provider !== "google" && area.pressed ? 0.75 : 1)
    enabled: method.enabled !== false
    Behavior on opacity { NumberAnimation { duration: Theme.reduceMotion ? 0 : 200; easing.type: Easing.OutQuad } }
    color: provider === "email" ? Qt.rgba(40 / 255, 46 / 255, 69 / 255, 1)
         : provider === "google" && area.pressed ? Qt.rgba(242 / 255, 242 / 255, 242 / 255, 1) : "white"
    border.width: provider === "google" ? 1 : 0
    border.color: Qt.rgba(116 / 255, 119 / 255, 117 / 255, 1)
    Accessible.role: Accessible.Button
    Accessible.name: method.accessibleName || ""
    Accessible.onPressAction: if (button.enabled) button.activated()
    Row {
        anchors.centerIn: parent
        spacing: button.provider === "google" && !button.method.loading ? 12 : 10
        Item {
            width: button.provider === "email" ? 24 : 20
            height: button.provider === "email" ? 24 : 20
            anchors.verticalCenter: parent.verticalCenter
            Image {
                anchors.centerIn: parent
                visible: button.provider === "google"
                width: 20; height: 20
                sourceSize: Qt.size(40, 40)
                source: visible ? "qrc:/MacTavrin/Ui/icons/icon-auth-google.svg" : ""
            }
            MacIcon {
                anchors.centerIn: parent
                visible: button.provider !== "google"
                size: button.provider === "email" ? 20 : 20
                name: button.provider === "email" ? "auth-mail" : "auth-apple"
                color: button.provider === "email" ? "white" : "black"
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.method.text || ""
            color: button.method.ink || "white"
            font: Theme.brandFont(1, 17)
            elide: Text.ElideRight
            Accessible.ignored: true
        }
        MacSpinner { objectName: "providerSpinner"; size: 16; color: button.method.ink || "white"; visible: !!button.method.loading; anchors.verticalCenter: parent.verticalCenter }
    }
    MouseArea { id: area; anchors.fill: parent; onClicked: button.activated() }
    MacFocusable { live: button.enabled; onPressed: button.activated() }
}
