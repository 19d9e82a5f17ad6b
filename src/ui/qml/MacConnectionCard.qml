import QtQuick
import MacTavrin.Ui

// The phone connecting to, or connected to, this Mac, with the lane
// between the two pictures. Both states are laid out; one is transparent.
Item {
    id: card
    objectName: "connectionCard"
    property var connection: ({})
    readonly property bool connected: !!connection.connected
    readonly property int fade: Theme.reduceMotion ? 0 : 200
    readonly property real s: 0.72
    width: parent ? parent.width : 600
    height: Math.max(112, texts.implicitHeight + 48)
    Accessible.role: Accessible.StaticText
    Accessible.name: connection.accessibility || ""

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Theme.color.macCardFill
        border.width: 1
        border.color: Theme.color.macHairline
    }
    Column {
        id: texts
        x: 24
        y: 24
        width: 204.6
        spacing: 8
        Item {
            width: parent.width
            height: Math.max(connectingTitle.implicitHeight, connectedTitle.implicitHeight)
            Text {
                id: connectingTitle
                width: parent.width
                text: card.connection.connectingTitle || ""
                color: "white"
                font: Theme.kitFont(15, Font.Medium)
                wrapMode: Text.Wrap
                opacity: card.connected ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: card.fade; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] } }
                Accessible.ignored: true
            }
            Text {
                id: connectedTitle
                width: parent.width
                text: card.connection.connectedTitle || ""
                textFormat: Text.PlainText
                color: "white"
                font: Theme.kitFont(15, Font.Medium)
                wrapMode: Text.Wrap
                opacity: card.connected ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: card.fade; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] } }
                Accessible.ignored: true
            }
        }
        Item {
            width: parent.width
            height: Math.max(connectingText.implicitHeight, connectedStatus.implicitHeight)
            Text {
                id: connectingText
                text: "Connecting\u2026"
                color: "white"
                font: Theme.kitFont(12, Font.Normal)
                opacity: card.connected ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: card.fade; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] } }
                Accessible.ignored: true
            }
            MacStatusView {
                id: connectedStatus
                label: "Connected"
                tone: "success"
                size: 12
                opacity: card.connected ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: card.fade; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] } }
                Accessible.ignored: true
            }
        }
    }
    Item {
        id: graphic
        x: 236.6
        y: 13
        width: 338 * card.s
        height: 120 * card.s
        MacDeviceImage { kind: "macbook"; x: 0; y: 36 * card.s; width: 80 * card.s; height: 50 * card.s }
        MacDeviceImage { kind: "iphone"; x: 294.2 * card.s; y: 31 * card.s; width: 31.8 * card.s; height: 62 * card.s }
        Rectangle {
            x: 213.3
            y: 23.8
            width: 20
            height: 41.8
            radius: 5
            color: Theme.color.brandAccentDeep || "#2563EB"
            opacity: card.connected ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: card.fade; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] } }
        }
        ConnectionLane {
            objectName: "connectionCardLane"
            size: "cardMac"
            direction: "toMac"
            laneScale: card.s
            connecting: !card.connected
            flourishOnAppear: false
        }
    }
}
