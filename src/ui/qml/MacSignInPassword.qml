import QtQuick
import MacTavrin.Ui

// Which password panel shows; a new one, with fresh focus, on every change.
Item {
    id: password
    required property SignInState signIn
    width: parent ? parent.width : 292
    implicitHeight: loader.item ? loader.item.implicitHeight : 0
    height: implicitHeight
    Loader {
        id: loader
        width: parent.width
        readonly property string panel: password.signIn.passwordPanel
        sourceComponent: panel === "reset" ? reset : panel === "resetSent" ? sent : panel === "signIn" ? signInPanel : null
    }
    Component { id: signInPanel; MacPasswordSignInPanel { signIn: password.signIn } }
    Component { id: reset; MacResetPasswordPanel { signIn: password.signIn } }
    Component { id: sent; MacResetSentPanel { signIn: password.signIn } }
}
