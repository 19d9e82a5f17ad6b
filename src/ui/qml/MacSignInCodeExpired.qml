import QtQuick
import MacTavrin.Ui

// The expired-code step: one button for a fresh code.
MacSignInStep {
    id: step
    required property SignInState signIn
    title: "This code has expired"
    hasSentTo: signIn.hasSentTo
    sentTo: signIn.sentTo
    sentToPrefix: "Get a new one sent to "
    onBackRequested: signIn.back()
    MacSignInPrimaryButton {
        width: parent.width
        title: "Send a new code"
        isLoading: step.signIn.isResending
        onActivated: step.signIn.sendNewCode()
    }
    Item { width: 1; height: 12; visible: step.signIn.codeError.length > 0 }
    MacSignInInlineError {
        width: parent.width
        visible: step.signIn.codeError.length > 0
        message: step.signIn.codeError
    }
}
