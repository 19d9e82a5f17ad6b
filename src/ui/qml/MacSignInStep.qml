import QtQuick
import MacTavrin.Ui

// The frame of the e-mail-code steps: the back control (Escape too), the
// title, an optional sent-to line and the step's content.
Column {
    id: step
    property string title
    property bool hasSentTo: false
    property string sentTo
    property string sentToPrefix
    default property alias content: body.data
    signal backRequested()
    spacing: 0
    width: parent ? parent.width : 292
    Item {
        id: back
        // The 36 pt square reaches 8 pt before the column and 14 pt above it.
        width: 36; height: 22
        x: -8
        Accessible.role: Accessible.Button
        Accessible.name: "Back"
        Accessible.onPressAction: step.backRequested()
        MacIcon { y: -14; size: 36; name: "auth-back"; color: "white"; opacity: backArea.pressed ? 0.75 : 1 }
        MouseArea { id: backArea; y: -14; width: 36; height: 36; onClicked: step.backRequested() }
        MacFocusable { radius: 4; onPressed: step.backRequested() }
        Shortcut { sequence: StandardKey.Cancel; enabled: step.visible; onActivated: step.backRequested() }
    }
    Item { width: 1; height: 6 }
    Text {
        width: step.width
        text: step.title
        textFormat: Text.PlainText
        color: "white"
        font: { var f = Theme.kitFont(20, Font.DemiBold); f.letterSpacing = -0.3; return f }
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item { width: 1; height: 6; visible: step.hasSentTo }
    Text {
        visible: step.hasSentTo
        width: step.width
        textFormat: Text.StyledText
        text: step.escaped(step.sentToPrefix).replace(/ $/, "&nbsp;") + "<span style=\"font-weight:500\">" + step.escaped(step.sentTo) + "</span>"
        color: "white"
        font: Theme.kitFont(13, Font.Normal)
        wrapMode: Text.WrapAnywhere
        Accessible.name: step.sentToPrefix + step.sentTo
    }
    Item { width: 1; height: 20 }
    Column { id: body; width: step.width; spacing: 0 }
    function escaped(s) { return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;") }
}
