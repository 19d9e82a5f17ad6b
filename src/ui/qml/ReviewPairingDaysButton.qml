import QtQuick
import MacTavrin.Ui

// The days choice: 120 wide, the chosen item and a chevron; a click asks
// for the list.
Item {
    id: button
    property var choices: []
    property int current: 0
    signal opened()
    width: 120
    height: 28
    Accessible.role: Accessible.ComboBox
    Accessible.name: "Open for"
    Accessible.description: choices[current] || ""
    Accessible.onPressAction: button.opened()
    Rectangle {
        anchors.fill: parent
        radius: 6
        color: Theme.color.macRaisedFill
        opacity: area.pressed ? 0.75 : 1
    }
    Text {
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        text: button.choices[button.current] || ""
        Accessible.ignored: true
        color: "white"
        font: Theme.kitFont(13, Font.Normal)
    }
    MacIcon {
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        name: "chevron-right"
        size: 10
        color: Qt.rgba(1, 1, 1, 0.8)
        rotation: 90
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: button.opened()
    }
    MacFocusable { onPressed: button.opened() }
}
