import QtQuick
import MacTavrin.Ui

// The compact crown "Upgrade" chip of the sidebar's Plan & Billing row.
Item {
    id: chip
    signal clicked()
    implicitWidth: label.implicitWidth + 11
    implicitHeight: label.implicitHeight + 4
    width: implicitWidth
    height: implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: "Upgrade"
    Accessible.onPressAction: chip.clicked()
    Rectangle {
        anchors.fill: parent
        radius: 8
        opacity: area.pressed ? 0.75 : 1
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(37 / 255, 99 / 255, 235 / 255, 1) }
            GradientStop { position: 1; color: Qt.rgba(59 / 255, 130 / 255, 246 / 255, 1) }
        }
    }
    Row {
        id: label
        x: 5
        y: 2
        spacing: 2
        Text { anchors.verticalCenter: parent.verticalCenter; text: "♛"; color: Qt.rgba(252 / 255, 211 / 255, 77 / 255, 1); font.pixelSize: 8; Accessible.ignored: true }
        Text { anchors.verticalCenter: parent.verticalCenter; text: "Upgrade"; color: "white"; font: Theme.kitFont(10, Font.DemiBold); Accessible.ignored: true }
    }
    MouseArea { id: area; anchors.fill: parent; onClicked: chip.clicked() }
    MacFocusable { onPressed: chip.clicked() }
}
