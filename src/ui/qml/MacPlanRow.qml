import QtQuick
import MacTavrin.Ui

// A row of the store group: icon, title and, with a value, the value, its
// store mark and a chevron.
Item {
    id: row
    property var content: ({})
    signal pressed()
    width: parent ? parent.width : 600
    height: Math.max(52, titleText.implicitHeight + 24)
    Accessible.role: Accessible.Button
    Accessible.name: (content.title || "") + ((content.value || "").length ? ", " + content.value : "")
    Accessible.onPressAction: if (row.enabled) row.pressed()
    opacity: area.pressed ? 0.75 : 1
    MacIcon { id: icon; x: 16; anchors.verticalCenter: parent.verticalCenter; name: row.content.icon || ""; size: 20; color: row.content.tint || "white" }
    Text {
        id: titleText
        anchors.left: icon.right
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        text: row.content.title || ""
        color: row.content.tint || "white"
        font: Theme.kitFont(13, Font.Normal)
        Accessible.ignored: true
    }
    Row {
        visible: (row.content.value || "").length > 0
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Image {
            visible: (row.content.valueMark || "").length > 0
            width: 16; height: 16
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
        MacRowValue { anchors.verticalCenter: parent.verticalCenter; text: row.content.value || ""; Accessible.ignored: true }
        MacChevron { anchors.verticalCenter: parent.verticalCenter }
    }
    MouseArea { id: area; anchors.fill: parent; enabled: row.enabled; onClicked: row.pressed() }
    MacFocusable { inset: true; live: row.enabled; onPressed: row.pressed() }
}
