import QtQuick
import MacTavrin.Ui

// Stands in for the brand's shiny primary style until the brand visuals
// exist: the blue pill, a touch darker while pressed.
Rectangle {
    property bool pressed: false
    radius: 8
    gradient: Gradient {
        GradientStop { position: 0; color: Theme.blueGradient[1] }
        GradientStop { position: 1; color: Theme.blueGradient[0] }
    }
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.12)
    opacity: pressed ? 0.85 : 1
}
