import QtQuick
import MacTavrin.Ui

// The e-mail step: the address, "Continue", its error and the way to the
// password screens. The editor takes the keys on arrival.
MacSignInStep {
    id: step
    required property SignInState signIn
    title: "What’s your email?"
    onBackRequested: signIn.back()
    Rectangle {
        id: box
        width: parent.width
        height: 44
        radius: 12
        color: Qt.rgba(31 / 255, 31 / 255, 34 / 255, 1)
        border.width: email.activeFocus ? 1.5 : 1
        border.color: email.activeFocus ? Qt.rgba(37 / 255, 99 / 255, 235 / 255, 1) : Qt.rgba(1, 1, 1, 0.08)
        TextInput {
            id: email
            objectName: "emailEditor"
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            verticalAlignment: TextInput.AlignVCenter
            text: step.signIn.emailInput
            color: "white"
            font: Theme.kitFont(15, Font.Normal)
            clip: true
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            selectByMouse: true
            Accessible.role: Accessible.EditableText
            Accessible.name: "Email"
            onTextEdited: step.signIn.setEmailInput(text)
            Keys.onReturnPressed: step.signIn.sendCode()
            Keys.onEnterPressed: step.signIn.sendCode()
            Text {
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                visible: email.text.length === 0
                text: "Email"
                color: Qt.rgba(113 / 255, 113 / 255, 122 / 255, 1)
                font: email.font
                Accessible.ignored: true
            }
        }
    }
    Item { width: 1; height: 16 }
    MacSignInPrimaryButton {
        width: parent.width
        title: "Continue"
        isEnabled: step.signIn.continueEnabled
        isLoading: step.signIn.isSendingEmail
        onActivated: step.signIn.sendCode()
    }
    Item { width: 1; height: 12; visible: step.signIn.emailError.length > 0 }
    MacSignInInlineError {
        width: parent.width
        visible: step.signIn.emailError.length > 0
        message: step.signIn.emailError
    }
    Item { width: 1; height: 10 }
    MacSignInTextLink {
        width: parent.width
        title: "Sign in with password"
        onActivated: step.signIn.openPassword()
    }
    Component.onCompleted: email.forceActiveFocus()
}
