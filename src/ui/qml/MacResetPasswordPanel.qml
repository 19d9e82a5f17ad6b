import QtQuick
import MacTavrin.Ui

// Ask for a reset link for the address.
MacPasswordPanelLayout {
    id: panel
    required property SignInState signIn
    property string focusField: ""
    title: "Reset your password"
    line: "We’ll email you a link to set a new one."
    MacCredentialField {
        objectName: "resetEmailField"
        width: parent.width
        kind: "email"; field: "email"
        signInState: panel.signIn
        text: panel.signIn.passwordEmail
        focusField: panel.focusField
        onFocusRequested: function(f) { panel.focusField = f }
        onEdited: function(t) { panel.signIn.setPasswordEmail(t) }
        onSubmitted: panel.signIn.sendReset()
    }
    MacSignInPrimaryButton {
        width: parent.width
        title: "Send Reset Link"
        isEnabled: panel.signIn.sendResetEnabled
        isLoading: panel.signIn.isSendingReset
        onActivated: panel.signIn.sendReset()
    }
    MacSignInInlineError { width: parent.width; visible: message.length > 0; message: panel.signIn.resetError }
    MacSignInTextLink {
        width: parent.width
        title: "Back to sign in"
        onActivated: panel.signIn.backToSignIn()
        Shortcut { sequence: StandardKey.Cancel; enabled: panel.visible; onActivated: panel.signIn.backToSignIn() }
    }
    Component.onCompleted: focusField = "email"
}
