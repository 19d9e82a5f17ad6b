import QtQuick
import MacTavrin.Ui

// The account as a round picture: its photo, or its initials on the blue
// gradient when there is none or it does not decode.
Item {
    id: avatar
    // {name, photo, initials}
    property var account: ({})
    property real size: 36
    property real initialsSize: 14
    // The Account page's variant: its own gradient and one initial.
    property var gradientStops: [Qt.rgba(0.23, 0.51, 0.96, 1), Qt.rgba(0.15, 0.39, 0.92, 1)]
    property string initials: account && account.initials !== undefined ? account.initials : ""
    width: size
    height: size
    Accessible.ignored: true

    Rectangle {
        objectName: "avatarInitials"
        anchors.fill: parent
        radius: width / 2
        visible: !photo.decoded
        // Top-leading to bottom-trailing.
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: avatar.gradientStops[0] }
            GradientStop { position: 1; color: avatar.gradientStops[1] }
        }
        rotation: 45
        Text {
            anchors.centerIn: parent
            rotation: -45
            text: avatar.initials
            textFormat: Text.PlainText
            color: "white"
            font: Theme.kitFont(avatar.initialsSize, Font.Medium)
        }
    }
    MacAvatarPhoto {
        id: photo
        objectName: "avatarPhoto"
        anchors.fill: parent
        photo: avatar.account && avatar.account.photo !== undefined ? avatar.account.photo : ""
    }
}
