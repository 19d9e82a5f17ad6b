import QtQuick
import MacTavrin.Ui

// "By continuing, you agree to the Terms and Privacy Policy.", the two
// links white and underlined, opened in the default browser.
Text {
    id: legal
    property SignInState signIn
    width: parent ? parent.width : 292
    textFormat: Text.StyledText
    text: "By continuing, you agree to the <a href=\"terms\" style=\"color:#ffffff\">Terms</a> and <a href=\"privacy\" style=\"color:#ffffff\">Privacy Policy</a>."
    linkColor: "white"
    color: "white"
    font: Theme.kitFont(13, Font.Normal)
    lineHeightMode: Text.FixedHeight
    lineHeight: font.pixelSize > 0 ? font.pixelSize * 1.2 + 2.5 : 18.5
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.WordWrap
    onLinkActivated: function(link) { if (legal.signIn) legal.signIn.openLegal(link) }
    HoverHandler { cursorShape: legal.hoveredLink.length ? Qt.PointingHandCursor : Qt.ArrowCursor }
}
