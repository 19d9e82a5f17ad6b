import QtQuick
import MacTavrin.Ui

// The window's content while no account is signed in.
MacSignInBackdrop {
    id: screen
    required property SignInState signIn
    objectName: "signInScreen"
    MacSignInPanel { signIn: screen.signIn }
}
