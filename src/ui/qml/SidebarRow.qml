import QtQuick
import MacTavrin.Ui

// One page row: a plain button that selects its page.
Item {
    id: item
    property var row
    signal activated()
    readonly property bool selected: row.selected
    height: 36
    Accessible.role: Accessible.PageTab
    Accessible.name: row.title
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.onPressAction: item.activated()

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: item.selected ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
    }
    Row {
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        Item {
            width: 18
            height: 18
            anchors.verticalCenter: parent.verticalCenter
            MacIcon {
                anchors.centerIn: parent
                name: item.row.icon
                size: 15
                color: item.selected ? "white" : Qt.rgba(1, 1, 1, 0.7)
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: item.row.title
            Accessible.ignored: true
            color: item.selected ? "white" : Qt.rgba(1, 1, 1, 0.9)
            font: Theme.kitFont(13, item.selected ? Font.Medium : Font.Normal)
            maximumLineCount: 1
        }
    }
    // The Home row's count of permissions that need attention.
    Rectangle {
        visible: item.row.badge.length > 0
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        height: 14
        width: Math.max(17, count.implicitWidth + 10)
        radius: 7
        color: Qt.rgba(220 / 255, 38 / 255, 38 / 255, 1)
        Accessible.role: Accessible.StaticText
        Accessible.name: item.row.badgeAccessibility
        Text {
            id: count
            anchors.centerIn: parent
            text: item.row.badge
            color: "white"
            font: Theme.kitFont(10, Font.Medium)
        }
    }
    Rectangle {
        visible: item.row.paymentDot
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        width: 7
        height: 7
        radius: 3.5
        color: Qt.rgba(245 / 255, 158 / 255, 11 / 255, 1)
        Accessible.role: Accessible.StaticText
        Accessible.name: "Payment issue"
    }
    MacUpgradeChip {
        visible: item.row.upgradeChip === true
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        z: 1
        onClicked: PlanBillingState.upgrade()
    }
    MouseArea {
        anchors.fill: parent
        onClicked: item.activated()
    }
    MacFocusable { onPressed: item.activated() }
}
