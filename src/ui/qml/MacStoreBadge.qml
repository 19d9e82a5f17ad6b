import QtQuick
import MacTavrin.Ui

// A store badge: a mark and two lines on a black face with a grey edge.
// `settings` is the Settings card's larger size; `card` the sidebar's.
Rectangle {
    id: badge
    property string size: "card"
    // {first, second, label}
    property var texts: ({})
    // A white-tinted kit icon, or an image in its own colours.
    property string icon
    property string image
    property real fixedWidth: -1
    signal activated()
    readonly property bool large: size === "settings"
    readonly property real side: large ? 22 : 18
    width: fixedWidth >= 0 ? fixedWidth : (large ? content.implicitWidth + 12 + 14 : content.implicitWidth)
    height: large ? 47 : 40
    radius: 8
    color: "black"
    border.width: 1
    border.color: "#A6A6A6"
    Accessible.role: Accessible.Button
    Accessible.name: texts.label || ""
    Accessible.onPressAction: badge.activated()

    Row {
        id: content
        x: badge.large ? 12 : Math.max(0, (badge.width - implicitWidth) / 2)
        anchors.verticalCenter: parent.verticalCenter
        spacing: badge.large ? 8 : 7
        Item {
            width: badge.side
            height: badge.side
            anchors.verticalCenter: parent.verticalCenter
            MacIcon { anchors.fill: parent; visible: badge.icon.length > 0; name: badge.icon; size: badge.side }
            Image {
                anchors.fill: parent
                visible: badge.image.length > 0
                source: visible ? "qrc:/MacTavrin/Ui/icons/" + badge.image + ".svg" : ""
                sourceSize: Qt.size(badge.side * 2, badge.side * 2)
                fillMode: Image.PreserveAspectFit
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0
            Text {
                objectName: "badgeFirstLine"
                text: badge.texts.first || ""
                color: "white"
                font: Theme.kitFont(badge.large ? 9 : 8, Font.Medium)
            }
            Text {
                objectName: "badgeSecondLine"
                text: badge.texts.second || ""
                color: "white"
                font: Theme.kitFont(badge.large ? 17 : 14, Font.Medium)
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        onPressedChanged: badge.opacity = pressed ? 0.75 : 1
        onClicked: badge.activated()
    }
    MacFocusable { onPressed: badge.activated() }
}
