import QtQuick
import MacTavrin.Ui

// The notch HUD: a near-black body hanging from the top edge with one row
// under the menu bar. Every value comes from the presenter's row.
Item {
    id: root
    property bool shownRow: false
    property string text: ""
    property string accessibilityLabel: ""
    property string icon: ""
    property real iconSize: 20
    property color wordColor: "#dbdee5"
    property bool calm: false
    property real bodyWidth: 230
    property real topSpacer: 30
    property real rowHeight: 22
    property real bottomPadding: 4
    property real sidePadding: 21
    property real ear: 14
    property real bottomRadius: 20
    property color fill: "#0a0a0a"
    signal activated()

    implicitWidth: Math.max(bodyWidth, row.implicitWidth + 2 * sidePadding) + 2 * (ear + 30)
    implicitHeight: topSpacer + rowHeight + bottomPadding + 48

    Item {
        id: body
        visible: root.shownRow
        width: Math.max(root.bodyWidth, row.implicitWidth + 2 * root.sidePadding)
        height: root.topSpacer + root.rowHeight + root.bottomPadding
        anchors.horizontalCenter: parent.horizontalCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: root.accessibilityLabel

        // The ears: the body's top corners curving out into the top edge.
        Repeater {
            model: 2
            Canvas {
                width: root.ear
                height: root.ear
                x: index === 0 ? -root.ear : body.width
                onPaint: {
                    const c = getContext("2d")
                    c.reset()
                    c.fillStyle = root.fill
                    c.beginPath()
                    if (index === 0) {
                        c.moveTo(0, 0); c.lineTo(width, 0); c.lineTo(width, height)
                        c.arc(0, height, width, 0, -Math.PI / 2, true)
                    } else {
                        c.moveTo(width, 0); c.lineTo(0, 0); c.lineTo(0, height)
                        c.arc(width, height, width, Math.PI, -Math.PI / 2, false)
                    }
                    c.closePath()
                    c.fill()
                }
            }
        }
        Rectangle {
            anchors.fill: parent
            color: root.fill
            radius: root.bottomRadius
            Rectangle {
                id: bottomLeftRadiusWorkaround
                // Square top corners: only the bottom ones are rounded.
                width: parent.width
                height: root.bottomRadius
                color: root.fill
            }
        }
        Row {
            id: row
            y: root.topSpacer
            height: root.rowHeight
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 9
            Rectangle {
                id: badge
                width: root.iconSize
                height: root.iconSize
                radius: width / 2
                anchors.verticalCenter: parent.verticalCenter
                color: root.icon === "stopped" || root.icon === "failed" ? "#f87171"
                     : root.icon === "done" ? "#4ade80"
                     : root.icon === "phone" ? "#dbdee5"
                     : root.calm ? "#fbbf24" : "#60a5fa"
                opacity: root.calm ? 1 : 0.85
                SequentialAnimation on scale {
                    running: !root.calm && root.shownRow && !Theme.reduceMotion
                    loops: Animation.Infinite
                    NumberAnimation { to: 0.8; duration: 600; easing.type: Easing.InOutSine }
                    NumberAnimation { to: 1.0; duration: 600; easing.type: Easing.InOutSine }
                }
            }
            Text {
                text: root.text
                color: root.wordColor
                font.pixelSize: 16
                elide: Text.ElideRight
                width: Math.min(implicitWidth, 360)
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        TapHandler { onTapped: root.activated() }
    }
}
