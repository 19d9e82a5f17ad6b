import QtQuick
import MacTavrin.Ui

// An e-mail, password or new-password editor of the sign-in panels, with
// the reveal toggle for the password kinds. Focus belongs to the panel:
// `focusField` is the panel's value, `field` this editor's.
Rectangle {
    id: credential
    property string kind: "email"  // "email", "password", "newPassword"
    property string text
    property bool isError: false
    property string focusField: ""
    property string field: "email"
    property bool revealed: false
    readonly property bool plain: kind === "email" || revealed
    readonly property alias editor: input
    signal edited(string text)
    signal submitted()
    signal focusRequested(string field)
    readonly property var look: signInState.outline(isError, input.activeFocus)
    // The panel's state object; the view that owns the field sets it.
    property SignInState signInState
    implicitHeight: 44
    radius: 12
    color: Qt.rgba(31 / 255, 31 / 255, 34 / 255, 1)
    border.width: look.width
    border.color: look.colour === "error" ? Qt.rgba(1, 69 / 255, 58 / 255, 0.8)
                : look.colour === "focus" ? Qt.rgba(37 / 255, 99 / 255, 235 / 255, 1)
                : Qt.rgba(1, 1, 1, 0.08)
    onFocusFieldChanged: takeFocus()
    Component.onCompleted: takeFocus()
    // Deferred: the panel sets its focus while it is still being built.
    function takeFocus() {
        if (focusField === field) Qt.callLater(function() { if (credential.focusField === credential.field) input.forceActiveFocus() })
    }
    TextInput {
        id: input
        // A revealed password stays out of the test's accessibility dump.
        property bool sensitiveValue: credential.kind !== "email"
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.right: credential.kind === "email" ? parent.right : toggle.left
        anchors.rightMargin: credential.kind === "email" ? 14 : 6
        anchors.verticalCenter: parent.verticalCenter
        text: credential.text
        color: "white"
        font: Theme.kitFont(15, Font.Normal)
        clip: true
        echoMode: credential.plain ? TextInput.Normal : TextInput.Password
        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                          | (credential.kind === "email" ? Qt.ImhEmailCharactersOnly : Qt.ImhSensitiveData | Qt.ImhHiddenText)
        selectByMouse: true
        Accessible.role: Accessible.EditableText
        Accessible.name: credential.kind === "email" ? "Email" : "Password"
        Accessible.passwordEdit: !credential.plain
        onTextEdited: credential.edited(text)
        onActiveFocusChanged: if (activeFocus) credential.focusRequested(credential.field)
        Keys.onReturnPressed: credential.submitted()
        Keys.onEnterPressed: credential.submitted()
        Text {
            anchors.fill: parent
            verticalAlignment: Text.AlignVCenter
            visible: input.text.length === 0
            text: credential.kind === "email" ? "Email" : "Password"
            color: Qt.rgba(113 / 255, 113 / 255, 122 / 255, 1)
            font: input.font
            Accessible.ignored: true
        }
    }
    Item {
        id: toggle
        visible: credential.kind !== "email"
        width: visible ? 28 : 0
        height: 28
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        Accessible.role: Accessible.Button
        Accessible.name: credential.revealed ? "Hide password" : "Show password"
        Accessible.onPressAction: flip()
        function flip() {
            credential.revealed = !credential.revealed
            // The editor that now stands in the field takes the keys.
            Qt.callLater(function() { input.forceActiveFocus() })
        }
        MacIcon {
            anchors.centerIn: parent
            name: credential.revealed ? "auth-eye-slash" : "auth-eye"
            size: 16
            color: Qt.rgba(1, 1, 1, 0.45)
            opacity: toggleArea.pressed ? 0.75 : 1
        }
        MouseArea { id: toggleArea; anchors.fill: parent; onClicked: toggle.flip() }
        MacFocusable { radius: 4; onPressed: toggle.flip() }
    }
}
