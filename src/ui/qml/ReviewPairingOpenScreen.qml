import QtQuick
import MacTavrin.Ui

// The open screen: open or paused, the link as a QR code and as text with
// its copy button, the limits, the newest activity and the closing row.
// `screen` is the state's open-screen map.
Column {
    id: open
    objectName: "reviewOpenScreen"
    property var screen: ({})
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.8)
    readonly property bool cooling: screen.cooling === true
    signal copy()
    signal closeRequested()

    Row {
        spacing: 10
        Rectangle {
            objectName: "reviewStatusDot"
            anchors.verticalCenter: parent.verticalCenter
            width: 10
            height: 10
            radius: 5
            color: open.cooling ? Theme.color.macWarning : Theme.color.macSuccess
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: open.screen.title || ""
            color: "white"
            font: Theme.kitFont(22, Font.DemiBold)
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }
    Item { width: 1; height: 8 }
    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        width: open.width
        text: open.screen.instruction || ""
        color: open.secondary
        wrapMode: Text.Wrap
        font: Theme.kitFont(15, Font.Normal)
    }
    Item { width: 1; height: 18; visible: open.screen.hasLink === true }
    Item {
        width: open.width
        height: 180
        visible: open.screen.hasLink === true
        MacQRCode {
            objectName: "reviewQRCode"
            anchors.centerIn: parent
            width: 180
            height: 180
            clipRadius: 14
            payload: open.screen.link || ""
            opacity: open.screen.qrOpacity !== undefined ? open.screen.qrOpacity : 1
        }
    }
    Item { width: 1; height: 16; visible: open.screen.hasLink === true }
    Row {
        objectName: "reviewLinkRow"
        visible: open.screen.hasLink === true
        width: open.width
        spacing: 10
        Item {
            width: open.width - 10 - copyButton.width
            height: Math.max(36, linkText.implicitHeight + 12)
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: Theme.color.macPanelFill
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.1)
            }
            // Selectable while it has the focus; otherwise one line with the
            // middle left out when too long.
            TextInput {
                id: linkText
                objectName: "reviewLinkText"
                x: 12
                width: parent.width - 24
                anchors.verticalCenter: parent.verticalCenter
                text: open.screen.link || ""
                readOnly: true
                selectByMouse: true
                color: "white"
                selectionColor: Theme.color.macAccent
                font: Theme.kitFont(13, Font.Normal)
                clip: true
                opacity: activeFocus ? 1 : 0
                Accessible.ignored: true
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                x: 12
                width: parent.width - 24
                anchors.verticalCenter: parent.verticalCenter
                text: linkText.text
                color: "white"
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font: linkText.font
                opacity: linkText.activeFocus ? 0 : 1
            }
        }
        ReviewPairingButton {
            id: copyButton
            objectName: "reviewCopyButton"
            anchors.verticalCenter: parent.verticalCenter
            title: open.screen.copyLabel || ""
            onClicked: open.copy()
        }
    }
    Item { width: 1; height: 16 }
    Rectangle {
        objectName: "reviewDetails"
        width: open.width
        height: details.implicitHeight
        radius: 12
        color: Theme.color.macCardFill
        Column {
            id: details
            width: parent.width
            Repeater {
                model: open.screen.details || []
                Item {
                    required property var modelData
                    required property int index
                    width: details.width
                    height: 44
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.modelData.label
                        color: open.secondary
                        font: Theme.kitFont(15, Font.Normal)
                    }
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.modelData.value
                        color: "white"
                        font: Theme.kitFont(15, Font.Normal)
                    }
                    Rectangle {
                        visible: parent.index < (open.screen.details || []).length - 1
                        x: 16
                        width: parent.width - 32
                        height: 1
                        anchors.bottom: parent.bottom
                        color: Qt.rgba(1, 1, 1, 0.06)
                    }
                }
            }
        }
    }
    Item { width: 1; height: 18; visible: activityList.count > 0 }
    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        visible: activityList.count > 0
        text: "Activity"
        color: "white"
        font: Theme.kitFont(15, Font.DemiBold)
    }
    Item { width: 1; height: 8; visible: activityList.count > 0 }
    Rectangle {
        objectName: "reviewActivity"
        visible: activityList.count > 0
        width: open.width
        height: activityColumn.implicitHeight + 28
        radius: 12
        color: Theme.color.macCardFill
        Column {
            id: activityColumn
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 8
            Repeater {
                id: activityList
                model: open.screen.activity || []
                Item {
                    required property var modelData
                    width: activityColumn.width
                    height: Math.max(eventText.implicitHeight, timeText.implicitHeight)
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        id: eventText
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.modelData.text
                        color: "white"
                        font: Theme.kitFont(14, Font.Normal)
                    }
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        id: timeText
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.modelData.time
                        color: open.secondary
                        font: Theme.kitFont(13, Font.Normal)
                    }
                }
            }
        }
    }
    Item { width: 1; height: 20 }
    Item {
        width: open.width
        height: Math.max(closeNote.implicitHeight, closeButton.height)
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            id: closeNote
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - closeButton.width - 12
            text: "Closing removes the review phones from this Mac."
            color: open.secondary
            wrapMode: Text.Wrap
            font: Theme.kitFont(13, Font.Normal)
        }
        ReviewPairingButton {
            id: closeButton
            objectName: "reviewCloseButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            title: "Close Review Pairing…"
            destructive: true
            fill: Theme.color.macDestructive
            onClicked: open.closeRequested()
        }
    }
}
