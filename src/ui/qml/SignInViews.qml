import QtQuick
import MacTavrin.Ui

// The signed-out screens by the names the window's content plugs in.
QtObject {
    id: views
    property SignInState signIn: null
    readonly property Component signInScreen: Component { MacSignInScreen { signIn: views.signIn } }
    readonly property Component setNewPassword: Component { MacSetNewPasswordScreen { signIn: views.signIn } }
    readonly property var screens: ({ "signIn": signInScreen, "setNewPassword": setNewPassword })
}
