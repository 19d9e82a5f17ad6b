import QtQuick
import MacTavrin.Ui

// The first step: the notice, the provider buttons, "or", the e-mail button
// and the legal line. Buttons dim and stop answering as the flow says.
Column {
    id: list
    required property SignInState signIn
    width: parent ? parent.width : 292
    spacing: 20
    readonly property int motion: Theme.reduceMotion ? 0 : 200
    Column {
        width: list.width
        spacing: 24
        MacSignInNotice {
            width: list.width
            visible: list.signIn.notice.length > 0
            message: list.signIn.notice
            icon: list.signIn.noticeIcon
            onClosed: list.signIn.closeNotice()
        }
        Column {
            width: list.width
            spacing: 12
            Repeater {
                model: list.signIn.methods.filter(function(m) { return m.provider !== "email" })
                MacAuthProviderButton { width: list.width; method: modelData; onActivated: list.signIn.continueWith(modelData.provider) }
            }
            // The browser has the sign-in and never says when it was left.
            MacSignInTextLink {
                objectName: "cancelProviderSignIn"
                width: list.width
                visible: list.signIn.providerCancellable
                title: "Cancel"
                onActivated: list.signIn.cancelProviderSignIn()
            }
        }
        Row {
            width: list.width
            height: 18
            spacing: 12
            Accessible.ignored: true
            Rectangle { width: (list.width - or.implicitWidth - 24) / 2; height: 1; color: Qt.rgba(40 / 255, 46 / 255, 69 / 255, 1); anchors.verticalCenter: parent.verticalCenter }
            Text { id: or; text: "or"; color: "white"; font: Theme.kitFont(14, Font.Normal); anchors.verticalCenter: parent.verticalCenter }
            Rectangle { width: (list.width - or.implicitWidth - 24) / 2; height: 1; color: Qt.rgba(40 / 255, 46 / 255, 69 / 255, 1); anchors.verticalCenter: parent.verticalCenter }
        }
        Repeater {
            model: list.signIn.methods.filter(function(m) { return m.provider === "email" })
            MacAuthProviderButton { width: list.width; method: modelData; onActivated: list.signIn.continueWith(modelData.provider) }
        }
    }
    MacSignInLegal { width: list.width; signIn: list.signIn }
}
