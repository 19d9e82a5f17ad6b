import QtQuick
import MacTavrin.Ui

// A text link of the sign-in panels: blue medium 13 pt, the full width
// clickable, dimmed to half while disabled.
Item {
    id: link
    property string title
    property int alignment: Text.AlignHCenter
    property bool isEnabled: true
    signal activated()
    implicitWidth: label.implicitWidth
    implicitHeight: Math.max(22, label.implicitHeight)
    opacity: isEnabled ? 1 : 0.5
    enabled: isEnabled
    Accessible.role: Accessible.Link
    Accessible.name: title
    Accessible.onPressAction: if (link.isEnabled) link.activated()
    Text {
        id: label
        anchors.fill: parent
        text: link.title
        textFormat: Text.PlainText
        color: Qt.rgba(96 / 255, 165 / 255, 250 / 255, 1)
        font: Theme.brandFont(1, 13)
        horizontalAlignment: link.alignment
        verticalAlignment: Text.AlignVCenter
        opacity: area.pressed ? 0.75 : 1
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: link.activated()
    }
    MacFocusable { radius: 3; live: link.isEnabled; onPressed: link.activated() }
}
