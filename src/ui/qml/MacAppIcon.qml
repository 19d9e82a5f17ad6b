import QtQuick
import MacTavrin.Ui

// Stands in for the brand's application icon until the brand visuals exist.
Rectangle {
    property real size: 64
    width: size
    height: size
    radius: size * 0.225
    gradient: Gradient {
        GradientStop { position: 0; color: Theme.color.brandAccent }
        GradientStop { position: 1; color: Theme.color.brandNight }
    }
    Accessible.ignored: true
    Text {
        anchors.centerIn: parent
        text: "T"
        color: "white"
        font: Theme.brandFont(2, parent.size * 0.55)
    }
}
