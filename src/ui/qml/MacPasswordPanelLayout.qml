import QtQuick
import MacTavrin.Ui

// The password panels' frame: the title, an optional line, the content,
// then the legal line.
Column {
    id: layout
    property string title
    property string line  // styled text; empty for none
    property SignInState signIn
    default property alias content: body.data
    width: parent ? parent.width : 292
    spacing: 10
    Text {
        width: layout.width
        horizontalAlignment: Text.AlignHCenter
        text: layout.title
        textFormat: Text.PlainText
        color: "white"
        font: { var f = Theme.kitFont(20, Font.DemiBold); f.letterSpacing = -0.3; return f }
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Text {
        visible: layout.line.length > 0
        width: layout.width
        horizontalAlignment: Text.AlignHCenter
        textFormat: Text.StyledText
        text: layout.line
        color: "white"
        font: Theme.kitFont(13, Font.Normal)
        wrapMode: Text.WordWrap
    }
    Column { id: body; width: layout.width; spacing: 10 }
    Item { width: 1; height: 10 - layout.spacing }
    MacSignInLegal { width: layout.width; signIn: layout.signIn }
}
