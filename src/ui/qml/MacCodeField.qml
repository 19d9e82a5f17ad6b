import QtQuick
import MacTavrin.Ui

// Six boxes in two groups of three over one invisible editor: every edit
// goes whole to `changedText`; the owner keeps what it accepts and hands
// it back in `code`.
Item {
    id: codeField
    property string code
    property bool isEnabled: true
    property SignInState signInState
    readonly property alias editor: input
    readonly property bool focused: input.activeFocus
    readonly property int active: signInState ? signInState.activeCodeBox(code, focused, isEnabled) : -1
    signal changedText(string text)
    implicitWidth: row.implicitWidth
    implicitHeight: 52
    Row {
        id: row
        spacing: 6
        Repeater {
            model: 6
            Row {
                spacing: 6
                Rectangle {
                    visible: index === 3
                    width: 8; height: 2; radius: 1
                    anchors.verticalCenter: parent.verticalCenter
                    color: Qt.rgba(72 / 255, 72 / 255, 74 / 255, 1)
                }
                Rectangle {
                    objectName: "codeBox" + index
                    readonly property bool isActive: codeField.active === index
                    width: 40; height: 52; radius: 10
                    color: Qt.rgba(40 / 255, 46 / 255, 69 / 255, 1)
                    border.width: isActive ? 1.5 : 1
                    border.color: isActive ? Qt.rgba(37 / 255, 99 / 255, 235 / 255, 1) : Qt.rgba(1, 1, 1, 0.08)
                    Accessible.ignored: true
                    Text {
                        anchors.centerIn: parent
                        visible: index < codeField.code.length
                        text: index < codeField.code.length ? codeField.code.charAt(index) : ""
                        color: "white"
                        font: Theme.brandFont(2, 22)
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        visible: parent.isActive
                        width: 2; height: 22; radius: 1
                        color: Qt.rgba(37 / 255, 99 / 255, 235 / 255, 1)
                    }
                }
            }
        }
    }
    TextInput {
        id: input
        objectName: "codeEditor"
        // Kept out of the test's accessibility dump.
        property bool sensitiveValue: true
        anchors.fill: row
        opacity: 0.02
        color: "transparent"
        cursorVisible: false
        text: codeField.code
        inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
        Accessible.role: Accessible.EditableText
        Accessible.name: "Verification code"
        Accessible.description: codeField.signInState ? codeField.signInState.codeAccessibilityValue(codeField.code) : ""
        onTextEdited: {
            codeField.changedText(text)
            // What the owner did not keep leaves the editor too.
            if (text !== codeField.code) text = Qt.binding(function() { return codeField.code })
        }
    }
    MouseArea {
        anchors.fill: row
        onClicked: input.forceActiveFocus()
    }
}
