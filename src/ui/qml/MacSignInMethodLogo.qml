import QtQuick
import MacTavrin.Ui

// The logo of a sign-in method, in an 18 x 18 frame.
Item {
    id: logo
    property string provider
    width: 18
    height: 18
    Accessible.ignored: true
    MacIcon { anchors.fill: parent; visible: logo.provider === "apple"; name: "logo-apple"; size: 18 }
    Image {
        anchors.fill: parent
        visible: logo.provider === "google"
        source: visible ? "qrc:/MacTavrin/Ui/icons/AuthGoogleG.svg" : ""
        sourceSize: Qt.size(36, 36)
    }
    Image {
        anchors.centerIn: parent
        width: 15
        height: 12
        visible: logo.provider === "email"
        source: visible ? "qrc:/MacTavrin/Ui/icons/AuthMailIcon.svg" : ""
        sourceSize: Qt.size(30, 24)
    }
}
