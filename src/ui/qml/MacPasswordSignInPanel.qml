import QtQuick
import MacTavrin.Ui

// Sign in with address and password. A refused password puts the caret
// back in the password field with the alert sound.
MacPasswordPanelLayout {
    id: panel
    required property SignInState signIn
    property string focusField: ""
    property int arrivedAttempts: 0
    title: "Sign in with password"
    MacCredentialField {
        id: emailField
        objectName: "passwordEmailField"
        width: parent.width
        kind: "email"; field: "email"
        signInState: panel.signIn
        text: panel.signIn.passwordEmail
        isError: panel.signIn.passwordIncorrect
        focusField: panel.focusField
        onFocusRequested: function(f) { panel.focusField = f }
        onEdited: function(t) { panel.signIn.setPasswordEmail(t) }
        onSubmitted: panel.focusField = "password"
    }
    MacCredentialField {
        id: passwordField
        objectName: "passwordField"
        width: parent.width
        kind: "password"; field: "password"
        signInState: panel.signIn
        text: panel.signIn.passwordText
        isError: panel.signIn.passwordIncorrect
        focusField: panel.focusField
        onFocusRequested: function(f) { panel.focusField = f }
        onEdited: function(t) { panel.signIn.setPasswordText(t) }
        onSubmitted: panel.signIn.passwordSignIn()
    }
    MacSignInInlineError { width: parent.width; visible: message.length > 0; message: panel.signIn.passwordError }
    MacSignInTextLink {
        width: parent.width
        title: "Forgot password?"
        alignment: Text.AlignRight
        onActivated: panel.signIn.openReset()
    }
    MacSignInPrimaryButton {
        width: parent.width
        title: "Sign In"
        isEnabled: panel.signIn.signInEnabled
        isLoading: panel.signIn.isSigningIn
        onActivated: panel.signIn.passwordSignIn()
    }
    MacSignInTextLink {
        width: parent.width
        title: "Back to all sign-in options"
        onActivated: panel.signIn.backToOptions()
        Shortcut { sequence: StandardKey.Cancel; enabled: panel.visible; onActivated: panel.signIn.backToOptions() }
    }
    Connections {
        target: panel.signIn
        function onChanged() {
            if (panel.signIn.incorrectAttempts !== panel.arrivedAttempts) {
                panel.arrivedAttempts = panel.signIn.incorrectAttempts
                panel.focusField = ""
                panel.focusField = "password"
                panel.signIn.alert()
            }
        }
    }
    Component.onCompleted: {
        arrivedAttempts = signIn.incorrectAttempts
        focusField = signIn.passwordPanelFocus(signIn.passwordEmail)
    }
}
