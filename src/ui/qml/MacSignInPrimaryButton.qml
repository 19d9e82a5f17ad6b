import QtQuick
import MacTavrin.Ui

// The panels' primary button: 44 pt, the brand's shiny placeholder, a
// spinner before the title while loading; active only when enabled and not
// loading, and then it answers Return as the default action.
Item {
    id: button
    property string title
    property bool isEnabled: true
    property bool isLoading: false
    readonly property bool active: isEnabled && !isLoading
    signal activated()
    implicitHeight: 44
    implicitWidth: row.implicitWidth + 32
    opacity: active ? 1 : 0.5
    enabled: active
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: isLoading ? "In progress" : ""
    Accessible.onPressAction: if (button.active) button.activated()
    ShinyPrimaryBackground {
        anchors.fill: parent
        pressed: area.pressed
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        MacSpinner { size: 16; visible: button.isLoading; anchors.verticalCenter: parent.verticalCenter }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.title
            textFormat: Text.PlainText
            color: "white"
            font: { var f = Theme.brandFont(1, 16); f.letterSpacing = -0.2; return f }
            elide: Text.ElideRight
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: button.activated()
    }
    MacFocusable { live: button.active; onPressed: button.activated() }
    // The window's default action.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: button.active && button.visible
        onActivated: button.activated()
    }
}
