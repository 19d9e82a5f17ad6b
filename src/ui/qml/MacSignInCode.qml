import QtQuick
import MacTavrin.Ui

// The code step: six boxes that verify by themselves at the sixth digit,
// the error row and "Resend code", dimmed until the flow's resend time.
// A refused code shakes the boxes and sounds the alert.
MacSignInStep {
    id: step
    required property SignInState signIn
    title: "Check your email"
    hasSentTo: signIn.hasSentTo
    sentTo: signIn.sentTo
    sentToPrefix: "Enter the code sent to "
    onBackRequested: signIn.back()
    property int arrivedAttempts: 0
    Item {
        width: parent.width
        height: 52
        MacCodeField {
            id: codeField
            objectName: "codeField"
            anchors.horizontalCenter: parent.horizontalCenter
            code: step.signIn.code
            isEnabled: !step.signIn.isVerifying
            signInState: step.signIn
            onChangedText: function(text) { step.signIn.codeChanged(text) }
            transform: WrongCodeShake { id: shake; objectName: "codeShake"; trigger: step.signIn.wrongCodeAttempts }
        }
    }
    Item { width: 1; height: 12; visible: step.signIn.codeError.length > 0 }
    MacSignInInlineError {
        width: parent.width
        visible: step.signIn.codeError.length > 0
        message: step.signIn.codeError
    }
    Item { width: 1; height: step.signIn.codeError.length > 0 ? 10 : 18 }
    Item {
        id: resend
        objectName: "resendCode"
        width: parent.width
        height: 28
        readonly property bool canResend: step.signIn.canResend
        enabled: canResend
        opacity: canResend ? 1 : 0.5
        Accessible.role: Accessible.Button
        Accessible.name: "Resend code"
        Accessible.onPressAction: if (resend.canResend) step.signIn.resendCode()
        Row {
            anchors.centerIn: parent
            spacing: 6
            opacity: resendArea.pressed ? 0.75 : 1
            MacSpinner { size: 14; visible: step.signIn.isResending; anchors.verticalCenter: parent.verticalCenter }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Resend code"
                color: Qt.rgba(96 / 255, 165 / 255, 250 / 255, 1)
                font: Theme.brandFont(1, 14)
            }
        }
        MouseArea { id: resendArea; anchors.fill: parent; onClicked: step.signIn.resendCode() }
        MacFocusable { radius: 4; onPressed: step.signIn.resendCode() }
    }
    Connections {
        target: step.signIn
        function onChanged() {
            if (step.signIn.wrongCodeAttempts !== step.arrivedAttempts) {
                step.arrivedAttempts = step.signIn.wrongCodeAttempts
                step.signIn.alert()
            }
        }
    }
    Component.onCompleted: {
        arrivedAttempts = signIn.wrongCodeAttempts
        codeField.editor.forceActiveFocus()
    }
}
