import QtQuick
import MacTavrin.Ui

// One row of the Account page's details: icon, title, and the value on
// the trailing edge (with the method's logo for the sign-in method).
Item {
    id: row
    // {kind, title, value, provider}
    property var row: ({})
    width: parent ? parent.width : implicitWidth
    implicitHeight: 52
    Accessible.role: Accessible.StaticText
    Accessible.name: row.title + ", " + row.value

    Item {
        id: icon
        x: 16
        width: 20
        height: 20
        anchors.verticalCenter: parent.verticalCenter
        MacVectorGlyph {
            anchors.fill: parent
            visible: row.row.kind !== "signInMethod"
            glyph: row.row.kind === "email" ? "envelope" : "person"
        }
        MacIcon {
            anchors.centerIn: parent
            visible: row.row.kind === "signInMethod"
            name: "person-crop-circle-badge-checkmark"
            size: 20
        }
    }
    Text {
        id: title
        x: icon.x + icon.width + 14
        anchors.verticalCenter: parent.verticalCenter
        text: row.row.title
        color: "white"
        font: Theme.kitFont(13, Font.Normal)
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        MacSignInMethodLogo {
            anchors.verticalCenter: parent.verticalCenter
            visible: row.row.kind === "signInMethod"
            provider: row.row.provider || ""
        }
        Text {
            objectName: "accountRowValue-" + row.row.kind
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, row.width - title.x - title.width - 14 - 16 - 24)
            text: row.row.value
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideMiddle
            color: Qt.rgba(1, 1, 1, 0.8)
            font: Theme.kitFont(13, Font.Normal)
        }
    }
}
