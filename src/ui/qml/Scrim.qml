import QtQuick
import MacTavrin.Ui

// The shared dimming layer: clicks never reach the layout below and never
// close what stands on it.
Rectangle {
    color: Qt.rgba(0, 0, 0, 0.45)
    MouseArea { anchors.fill: parent; hoverEnabled: true; onClicked: {} }
}
