import QtQuick
import MacTavrin.Ui

// The Review Pairing window's buttons: a plain label on its fill, dimmed
// while pressed, or the shiny primary label; 36 high, 16 (plain) or 18
// (primary) either side of the title. In a dialog, `keyRole` gives the
// cancelling button Escape and a confirming one Return, as the kit's
// buttons have them; a destructive one answers neither Return nor its role.
Item {
    id: button
    property string title
    property bool primary: false
    property bool destructive: false
    property color fill: Theme.color.macRaisedFill
    // "default", "cancel" or "" (no key).
    property string keyRole: ""
    readonly property string style: destructive ? "destructive" : primary ? "primary" : "secondary"
    signal clicked()
    implicitWidth: label.implicitWidth + 2 * (primary ? 18 : 16)
    implicitHeight: 36
    width: implicitWidth
    height: implicitHeight
    opacity: enabled ? 1 : 0.5
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: if (button.enabled) button.clicked()

    ShinyPrimaryBackground {
        anchors.fill: parent
        visible: button.primary
        pressed: area.pressed
    }
    Rectangle {
        anchors.fill: parent
        visible: !button.primary
        radius: 8
        color: button.fill
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: button.title
        Accessible.ignored: true
        color: "white"
        font: Theme.kitFont(15, Font.Medium)
        opacity: !button.primary && area.pressed ? 0.75 : 1
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: button.enabled
        onClicked: button.clicked()
    }
    MacFocusable { live: button.enabled; answersReturn: Theme.focusedAnswersReturn(button.style); onPressed: button.clicked() }
    readonly property string dialogKey: Theme.dialogKey(style, keyRole)
    Shortcut {
        sequences: button.dialogKey === "cancel" ? ["Escape"] : ["Return", "Enter"]
        enabled: button.dialogKey.length > 0 && button.visible && button.enabled
        onActivated: button.clicked()
    }
}
