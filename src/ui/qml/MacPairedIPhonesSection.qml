import QtQuick
import MacTavrin.Ui

// "Paired phones": a row per phone with its status or last-seen time, then
// "Pair another phone". On Home the rows open the Phones page; on the
// Phones page each has a "Forget" button and a context menu.
Column {
    id: section
    required property HomeState home
    property bool chevrons: false
    property bool forgets: false
    signal row()
    width: parent ? parent.width : 600
    spacing: 8

    MacSectionHeader { title: "Paired phones"; inset: 4 }
    MacGroup {
        Repeater {
            model: section.home.phones.length
            Column {
                id: entry
                required property int index
                readonly property var phone: section.home.phones[index]
                width: parent.width
                Item {
                    objectName: "phoneRow"
                    width: parent.width
                    height: Math.max(52, texts.implicitHeight + 24)
                    Accessible.role: section.chevrons ? Accessible.Button : Accessible.Row
                    Accessible.name: entry.phone.name + (entry.phone.pill.label ? ", " + entry.phone.pill.label : "")
                                     + (entry.phone.subtitle ? ", " + entry.phone.subtitle : "")
                    Accessible.onPressAction: if (section.chevrons) section.row()
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: (mouse) => {
                            const next = section.home.phoneRowClick(menu.open, mouse.button === Qt.RightButton,
                                                                    section.chevrons, section.forgets)
                            menu.open = next.menuOpen
                            if (next.opensPhonesPage) section.row()
                        }
                    }
                    MacFocusable { inset: true; live: section.chevrons; onPressed: section.row() }
                    MacIPhoneIcon { id: icon; x: 16; size: 18; anchors.verticalCenter: parent.verticalCenter }
                    Column {
                        id: texts
                        x: icon.x + 18 + 14
                        width: Math.max(0, trailing.x - 14 - x)
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        Text {
                            width: parent.width
                            text: entry.phone.name
                            textFormat: Text.PlainText
                            color: "white"
                            font: Theme.kitFont(13, Font.Normal)
                            wrapMode: Text.Wrap
                            Accessible.ignored: true
                        }
                        Text {
                            visible: text.length > 0
                            width: parent.width
                            text: entry.phone.subtitle
                            color: Theme.color.macTextSecondary
                            font: Theme.kitFont(12, Font.Normal)
                            wrapMode: Text.Wrap
                            Accessible.ignored: true
                        }
                    }
                    Row {
                        id: trailing
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 14
                        MacStatusView {
                            visible: !!entry.phone.pill.label
                            anchors.verticalCenter: parent.verticalCenter
                            label: entry.phone.pill.label || ""
                            tone: entry.phone.pill.tone || "neutral"
                            size: 12
                            Accessible.ignored: true
                        }
                        MacChevron { visible: section.chevrons; anchors.verticalCenter: parent.verticalCenter }
                        MacButton {
                            objectName: "forgetButton"
                            visible: section.forgets
                            anchors.verticalCenter: parent.verticalCenter
                            title: "Forget"
                            style: "destructive"
                            size: "small"
                            Accessible.name: entry.phone.forgetLabel
                            Accessible.description: entry.phone.tooltip
                            onClicked: section.home.forget(entry.phone.id)
                            HoverHandler { id: forgetHover }
                            // The help text, after the pointer rests a moment.
                            Rectangle {
                                objectName: "forgetHelp"
                                visible: forgetHover.hovered && rest.done
                                z: 10
                                anchors.right: parent.right
                                anchors.bottom: parent.top
                                anchors.bottomMargin: 6
                                width: helpText.implicitWidth + 16
                                height: helpText.implicitHeight + 8
                                radius: 5
                                color: "#2A2F44"
                                border.color: Theme.color.macHairline
                                Text {
                                    id: helpText
                                    anchors.centerIn: parent
                                    text: entry.phone.tooltip
                                    color: "white"
                                    font: Theme.kitFont(12, Font.Normal)
                                }
                                Timer {
                                    id: rest
                                    property bool done: false
                                    interval: 800
                                    running: forgetHover.hovered && !done
                                    onTriggered: done = true
                                }
                                Connections {
                                    target: forgetHover
                                    function onHoveredChanged() { if (!forgetHover.hovered) rest.done = false }
                                }
                            }
                        }
                    }
                    // The context menu's one item.
                    Rectangle {
                        id: menu
                        objectName: "forgetMenu"
                        property bool open: false
                        visible: open
                        z: 5
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        // Over the row's trailing end: rows below would cover it.
                        anchors.verticalCenter: parent.verticalCenter
                        width: menuText.implicitWidth + 24
                        height: 28
                        radius: 6
                        color: "#2A2F44"
                        border.color: Theme.color.macHairline
                        Accessible.role: Accessible.MenuItem
                        Accessible.name: menuText.text
                        Accessible.onPressAction: { menu.open = false; section.home.forget(entry.phone.id) }
                        Text {
                            id: menuText
                            anchors.centerIn: parent
                            text: entry.phone.forgetMenuTitle
                            color: Theme.color.macDanger
                            font: Theme.kitFont(13, Font.Normal)
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: { menu.open = false; section.home.forget(entry.phone.id) }
                        }
                    }
                }
                MacDivider { leading: 50; lineOpacity: 0.07 }
            }
        }
        MacHomeRow {
            objectName: "pairAnotherPhone"
            title: "Pair another phone"
            titleColor: Theme.color.macAccent
            leading: Component { MacIcon { name: "plus-circle-fill"; size: 20; color: Theme.color.macAccent } }
            Accessible.role: Accessible.Button
            Accessible.onPressAction: section.home.startLocalPairing()
            pressable: true
            onTapped: section.home.startLocalPairing()
        }
    }
}
