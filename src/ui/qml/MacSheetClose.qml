import QtQuick
import MacTavrin.Ui

// The upgrade card's round close button; Escape presses it.
Item {
    id: close
    readonly property string title: "Close"
    signal clicked()
    width: 28
    height: 28
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: close.clicked()
    Rectangle { anchors.fill: parent; radius: 14; color: Qt.rgba(1, 1, 1, 0.12); opacity: area.pressed ? 0.75 : 1 }
    Text { anchors.centerIn: parent; text: "✕"; color: Qt.rgba(1, 1, 1, 0.85); font: Theme.kitFont(11, Font.DemiBold); Accessible.ignored: true }
    MouseArea { id: area; anchors.fill: parent; onClicked: close.clicked() }
    MacFocusable { radius: 14; onPressed: close.clicked() }
    Shortcut { sequences: ["Escape"]; enabled: close.visible; onActivated: close.clicked() }
}
