import QtQuick
import MacTavrin.Ui

// The sea the checkout sheets stand on, darkened towards the bottom so
// their white text reads.
Item {
    id: backing
    property bool covered: false
    Accessible.ignored: true
    SeaBackground {
        anchors.fill: parent
        speed: 0.8
        zoom: 0.3
        brightness: 0.95
        seaOpacity: 1
        stillTime: 14
        covered: backing.covered
    }
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(15 / 255, 23 / 255, 41 / 255, 0.28) }
            GradientStop { position: 1; color: Qt.rgba(15 / 255, 23 / 255, 41 / 255, 0.5) }
        }
    }
}
