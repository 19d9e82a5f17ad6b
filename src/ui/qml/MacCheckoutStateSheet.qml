import QtQuick
import MacTavrin.Ui

// Where a web checkout stands: icon, title, one line and up to two buttons.
MacSeaSheet {
    id: sheet
    objectName: "checkoutStateSheet"
    property var content: ({})
    readonly property bool large: content.large === true
    Accessible.name: content.title || ""
    sheetWidth: 400
    Column {
        width: sheet.sheetWidth
        spacing: 0
        Item { width: 1; height: 30 }
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: sheet.content.icon === "appIcon" ? 76 : 52
            height: width
            MacAppIcon { anchors.centerIn: parent; visible: sheet.content.icon === "appIcon"; size: 76 }
            MacCheckoutSpinner { anchors.centerIn: parent; visible: sheet.content.icon === "spinner" }
            Image {
                objectName: "stateSheetPicture"
                anchors.fill: parent
                visible: sheet.content.icon === "asset"
                source: visible && (sheet.content.asset || "").length ? "qrc:/MacTavrin/Ui/icons/" + sheet.content.asset + ".svg" : ""
                sourceSize: Qt.size(104, 104)
                smooth: true
                Accessible.ignored: true
            }
        }
        Item { width: 1; height: sheet.large ? 16 : 12 }
        Text {
            x: 24
            width: parent.width - 48
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: sheet.content.title || ""
            color: "white"
            font: Theme.kitFont(sheet.large ? 26 : 17, Font.DemiBold)
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { width: 1; height: 6; visible: message.visible }
        Text {
            id: message
            x: 24
            width: parent.width - 48
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            maximumLineCount: 1
            elide: Text.ElideRight
            text: sheet.content.message || ""
            color: Qt.rgba(1, 1, 1, 0.78)
            font: Theme.kitFont(13, Font.Normal)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { width: 1; height: sheet.large ? 48 : 22 }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12
            MacSheetButton {
                visible: (sheet.content.secondary || "").length > 0
                title: sheet.content.secondary || ""
                primary: false
                width: sheet.content.buttonWidth || 160
                keyRole: "cancel"
                onClicked: PlanBillingState.sheetButton("secondary")
            }
            MacSheetButton {
                visible: (sheet.content.primary || "").length > 0
                title: sheet.content.primary || ""
                primary: true
                width: sheet.content.buttonWidth || 160
                keyRole: "default"
                onClicked: PlanBillingState.sheetButton("primary")
            }
        }
        Item { width: 1; height: 28 }
    }
    // Escape with no secondary button runs the primary one.
    Shortcut {
        sequences: ["Escape"]
        enabled: (sheet.content.secondary || "").length === 0
        onActivated: PlanBillingState.sheetButton("escape")
    }
}
