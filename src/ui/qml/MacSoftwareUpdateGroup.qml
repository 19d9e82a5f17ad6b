import QtQuick
import MacTavrin.Ui

// The Settings page's "Software Update" card: the running version, where
// updating stands, the one fitting action, the automatic-checks switch and
// when the last check ran.
Item {
    id: group
    // UpdateViewState.group
    property var content: ({})
    // The window's info cards, for the automatic-checks info button.
    property InfoPresenter presenter: null
    // The button's answer, by its UpdateViewState name.
    signal act(string action)
    signal automatic(bool on)

    implicitWidth: 520
    implicitHeight: column.implicitHeight
    width: parent ? parent.width : implicitWidth
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: 16
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(37 / 255, 99 / 255, 235 / 255, 1) }
            GradientStop { position: 1; color: Qt.rgba(59 / 255, 130 / 255, 246 / 255, 1) }
        }
    }
    Column {
        id: column
        width: parent.width
        Item {
            objectName: "statusRow"
            width: parent.width
            height: 68
            MacAppIcon { id: appIcon; size: 40; x: 16; anchors.verticalCenter: parent.verticalCenter }
            Column {
                x: appIcon.x + appIcon.width + 14
                width: actionButton.x - x - 14
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Text {
                    objectName: "versionLine"
                    text: group.content.versionLine || ""
                    color: "white"
                    font: Theme.kitFont(15, Font.Medium)
                }
                Loader {
                    objectName: "statusHolder"
                    // Rows 1 to 5 share one line, so its turn carries across phases.
                    sourceComponent: group.content.status === "line" ? (group.content.spinning ? spinningLine : stillLine)
                                   : group.content.status === "statusView" ? statusView : null
                }
            }
            Item {
                id: actionButton
                objectName: "actionButton"
                readonly property bool present: group.content.button !== undefined && group.content.button !== "none"
                width: present ? button.width : 0
                height: button.height
                x: parent.width - 14 - width
                anchors.verticalCenter: parent.verticalCenter
                visible: present
                opacity: group.content.buttonEnabled === false ? 0.5 : 1
                MacButton {
                    id: button
                    objectName: "groupButton"
                    title: group.content.buttonTitle || ""
                    style: group.content.buttonPrimary ? "primary" : "secondary"
                    size: "card"
                    enabled: group.content.buttonEnabled !== false
                    onClicked: if (group.content.action) group.act(group.content.action)
                }
                Rectangle {
                    anchors.fill: button
                    visible: group.content.buttonPrimary === true
                    color: "transparent"
                    radius: 8
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.35)
                }
            }
        }
        Rectangle { width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.18) }
        Item {
            objectName: "automaticRow"
            width: parent.width
            height: 52
            MacIcon { id: autoIcon; x: 16; anchors.verticalCenter: parent.verticalCenter; name: "arrow-clockwise"; size: 20 }
            MacLabelWithInfo {
                x: autoIcon.x + autoIcon.width + 14
                anchors.verticalCenter: parent.verticalCenter
                title: "Automatically check for updates"
                topic: "automaticUpdates"
                presenter: group.presenter
                font: Theme.kitFont(13, Font.Normal)
                infoColor: "white"
            }
            MacSwitch {
                objectName: "automaticSwitch"
                x: parent.width - 14 - width
                anchors.verticalCenter: parent.verticalCenter
                label: "Automatically check for updates"
                isOn: group.content.automaticChecks !== false
                // The state answers; the switch shows what it says next.
                onToggled: (value) => {
                    group.automatic(value)
                    isOn = Qt.binding(() => group.content.automaticChecks !== false)
                }
            }
        }
        Rectangle { visible: !!group.content.sha256; width: parent.width; height: visible ? 1 : 0; color: Qt.rgba(1, 1, 1, 0.18) }
        Text {
            objectName: "sha256Line"
            visible: !!group.content.sha256
            x: 16
            width: parent.width - 30
            height: visible ? 44 : 0
            verticalAlignment: Text.AlignVCenter
            text: group.content.sha256 || ""
            color: "white"
            font: Theme.kitFont(11, Font.Normal)
            wrapMode: Text.WrapAnywhere
        }
        Rectangle { visible: !!group.content.lastChecked; width: parent.width; height: visible ? 1 : 0; color: Qt.rgba(1, 1, 1, 0.18) }
        Text {
            objectName: "lastCheckedLine"
            visible: !!group.content.lastChecked
            x: 16
            width: parent.width - 30
            height: visible ? 44 : 0
            verticalAlignment: Text.AlignVCenter
            text: group.content.lastChecked || ""
            color: "white"
            font: Theme.kitFont(13, Font.Normal)
        }
    }
    Component { id: spinningLine; MacUpdateStatusLine { label: group.content.statusText || ""; spinning: true } }
    Component { id: stillLine; MacUpdateStatusLine { label: group.content.statusText || ""; spinning: false } }
    Component {
        id: statusView
        MacStatusView {
            objectName: "statusView"
            label: group.content.statusText || ""
            tone: group.content.tone || "neutral"
            size: 12
        }
    }
}
