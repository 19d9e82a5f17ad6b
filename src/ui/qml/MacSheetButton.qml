import QtQuick
import MacTavrin.Ui

// Every checkout sheet's button: primary on the shiny style, secondary on
// its own fill; a busy one shows the indicator and takes no presses.
Item {
    id: button
    property string title
    property bool primary: true
    property bool busy: false
    // "cancel" (Escape), "default" (Return) or none.
    property string keyRole: ""
    signal clicked()
    width: 160
    height: 44
    readonly property bool live: enabled && !busy
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: if (button.live) button.clicked()
    ShinyPrimaryBackground { anchors.fill: parent; visible: button.primary; pressed: area.pressed }
    Rectangle {
        anchors.fill: parent
        visible: !button.primary
        radius: 8
        color: Qt.rgba(58 / 255, 65 / 255, 96 / 255, 1)
        opacity: area.pressed ? 0.75 : 1
    }
    Text {
        anchors.centerIn: parent
        visible: !button.busy
        text: button.title
        color: "white"
        font: Theme.kitFont(14, Font.DemiBold)
        maximumLineCount: 1
        Accessible.ignored: true
    }
    MacSpinner { anchors.centerIn: parent; visible: button.busy }
    MouseArea { id: area; anchors.fill: parent; enabled: button.live; onClicked: button.clicked() }
    MacFocusable { live: button.live; onPressed: button.clicked() }
    readonly property string dialogKey: Theme.dialogKey(primary ? "primary" : "secondary", keyRole)
    Shortcut {
        sequences: button.dialogKey === "cancel" ? ["Escape"] : ["Return", "Enter"]
        enabled: button.dialogKey.length > 0 && button.visible && button.live
        onActivated: button.clicked()
    }
}
