import QtQuick
import MacTavrin.Ui

// The link went out: back to sign-in, or ask again once the wait is over.
MacPasswordPanelLayout {
    id: panel
    required property SignInState signIn
    title: "Check your email"
    line: "We sent a reset link to <span style=\"font-weight:500\">" + escaped(signIn.resetSentTo) + "</span>. Open it on this Mac."
    function escaped(s) { return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;") }
    MacSignInPrimaryButton {
        width: parent.width
        title: "Back to Sign In"
        onActivated: panel.signIn.backToSignIn()
    }
    MacSignInInlineError { width: parent.width; visible: message.length > 0; message: panel.signIn.resetError }
    MacSignInTextLink {
        objectName: "resendLink"
        width: parent.width
        title: "Resend link"
        isEnabled: panel.signIn.resendLinkEnabled
        onActivated: panel.signIn.resendReset()
    }
}
