import QtQuick
import MacTavrin.Ui

// The plan card's blue gradient button: as wide as its text plus 28, or a
// fixed width; 34 high.
Item {
    id: button
    property string title
    property real fixedWidth: NaN
    signal clicked()
    implicitWidth: isNaN(fixedWidth) ? label.implicitWidth + 28 : fixedWidth
    implicitHeight: 34
    width: implicitWidth
    height: implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: button.clicked()
    Rectangle {
        anchors.fill: parent
        radius: 8
        opacity: area.pressed ? 0.75 : 1
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(37 / 255, 99 / 255, 235 / 255, 1) }
            GradientStop { position: 1; color: Qt.rgba(59 / 255, 130 / 255, 246 / 255, 1) }
        }
        Text {
            id: label
            anchors.centerIn: parent
            text: button.title
            color: "white"
            font: Theme.kitFont(13, Font.DemiBold)
            maximumLineCount: 1
            Accessible.ignored: true
        }
    }
    MouseArea { id: area; anchors.fill: parent; onClicked: button.clicked() }
    MacFocusable { onPressed: button.clicked() }
}
