import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// The confirmation card: fixed width, the title wrapping, free content and
// a bottom row of an accessory on the left and the actions on the right.
Item {
    id: dialog
    property string title
    property real dialogWidth: 420
    default property alias content: body.data
    property alias actions: actionRow.data
    property alias accessory: accessoryRow.data

    width: dialogWidth
    height: stack.implicitHeight + 24 + 20
    Accessible.role: Accessible.Dialog
    Accessible.name: title

    Rectangle {
        id: card
        anchors.fill: parent
        radius: 14
        color: Theme.color.macDialogFill
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.1)
        layer.enabled: true
        layer.effect: DropShadow {
            color: Qt.rgba(0, 0, 0, 0.5)
            radius: 25
            samples: 51
            verticalOffset: 20
            transparentBorder: true
        }
    }
    Column {
        id: stack
        x: 24
        y: 24
        width: dialog.width - 48
        spacing: 14
        Text {
            objectName: "dialogTitle"
            width: parent.width
            text: dialog.title
            color: "white"
            font: Theme.kitFont(15, Font.DemiBold)
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Column {
            id: body
            width: parent.width
            spacing: 8
        }
        Item {
            width: parent.width
            height: Math.max(accessoryRow.implicitHeight, actionRow.implicitHeight) + 6
            Row {
                id: accessoryRow
                y: 6
                spacing: 10
            }
            Row {
                id: actionRow
                objectName: "dialogActions"
                y: 6
                anchors.right: parent.right
                spacing: 10
            }
        }
    }
}
