import QtQuick
import MacTavrin.Ui

// After a reset link: choose a new password of at least 12 characters, or
// put it off with "Not now" (Escape too).
MacSignInBackdrop {
    id: screen
    required property SignInState signIn
    objectName: "setNewPasswordScreen"
    property string focusField: ""
    MacSignInCard {
        contentHeight: layout.height
        MacPasswordPanelLayout {
            id: layout
            width: parent.width
            signIn: screen.signIn
            title: "Set a new password"
            line: "Use at least 12 characters."
            MacCredentialField {
                objectName: "newPasswordField"
                width: parent.width
                kind: "newPassword"; field: "password"
                signInState: screen.signIn
                text: screen.signIn.newPassword
                isError: screen.signIn.newPasswordWeak
                focusField: screen.focusField
                onFocusRequested: function(f) { screen.focusField = f }
                onEdited: function(t) { screen.signIn.setNewPassword(t) }
                onSubmitted: screen.signIn.saveNewPassword()
            }
            MacSignInInlineError { width: parent.width; visible: message.length > 0; message: screen.signIn.newPasswordError }
            MacSignInPrimaryButton {
                width: parent.width
                title: "Save Password"
                isEnabled: screen.signIn.saveEnabled
                isLoading: screen.signIn.isSaving
                onActivated: screen.signIn.saveNewPassword()
            }
            MacSignInTextLink {
                width: parent.width
                title: "Not now"
                onActivated: screen.signIn.skipNewPassword()
                Shortcut { sequence: StandardKey.Cancel; onActivated: screen.signIn.skipNewPassword() }
            }
        }
    }
    Component.onCompleted: focusField = "password"
}
