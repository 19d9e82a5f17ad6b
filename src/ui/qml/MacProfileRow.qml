import QtQuick
import MacTavrin.Ui

// The Settings page's account row: avatar, name, e-mail and a chevron.
Item {
    id: row
    // {name, photo, initials, email}
    property var account: ({})
    signal tapped()
    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(65, texts.implicitHeight + 24)
    Accessible.role: Accessible.Button
    Accessible.name: row.account.email ? row.account.name + ", " + row.account.email : (row.account.name || "")
    Accessible.onPressAction: row.tapped()

    MacAvatar {
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        account: row.account
        size: 36
        initialsSize: 14
    }
    Column {
        id: texts
        x: 16 + 36 + 14
        width: Math.max(0, chevron.x - 8 - x)
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "profileRowName"
            width: parent.width
            text: row.account.name || ""
            textFormat: Text.PlainText
            color: "white"
            font: Theme.kitFont(13, Font.Normal)
            elide: Text.ElideRight
        }
        Text {
            objectName: "profileRowEmail"
            visible: !!row.account.email
            width: parent.width
            text: row.account.email || ""
            textFormat: Text.PlainText
            color: Theme.color.macTextSecondary
            font: Theme.kitFont(12, Font.Normal)
            elide: Text.ElideRight
        }
    }
    MacChevron {
        id: chevron
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
    }
    MouseArea {
        objectName: "profileRowButton"
        anchors.fill: parent
        onClicked: row.tapped()
    }
    MacFocusable { inset: true; onPressed: row.tapped() }
}
