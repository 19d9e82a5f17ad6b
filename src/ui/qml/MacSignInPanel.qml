import QtQuick
import MacTavrin.Ui

// The panel: exactly one sign-in step, the one the flow's screen names,
// faded in over 0.2 s.
MacSignInCard {
    id: panel
    required property SignInState signIn
    contentHeight: loader.item ? loader.item.height : 0
    Loader {
        id: loader
        width: parent.width
        readonly property string step: panel.signIn.step
        sourceComponent: step === "email" ? email : step === "code" ? code : step === "codeExpired" ? expired
                       : step === "completing" ? completing : step === "password" ? password : providers
        onLoaded: fade.restart()
        NumberAnimation { id: fade; target: loader.item; property: "opacity"; from: 0; to: 1; duration: Theme.reduceMotion ? 0 : 200; easing.type: Easing.OutQuad }
    }
    Component { id: providers; MacSignInProviders { signIn: panel.signIn } }
    Component { id: email; MacSignInEmail { signIn: panel.signIn } }
    Component { id: code; MacSignInCode { signIn: panel.signIn } }
    Component { id: expired; MacSignInCodeExpired { signIn: panel.signIn } }
    Component { id: password; MacSignInPassword { signIn: panel.signIn } }
    Component {
        id: completing
        Item {
            width: parent ? parent.width : 292
            height: 120
            Accessible.role: Accessible.StaticText
            Accessible.name: "Signing you in…"
            Row {
                anchors.centerIn: parent
                spacing: 10
                MacSpinner { size: 16; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Signing you in…"
                    color: "white"
                    font: Theme.brandFont(1, 15)
                    Accessible.ignored: true
                }
            }
        }
    }
}
