import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// The info card: header with the topic's title and a close button, the
// body, on a raised rounded card whose caret points at the button.
Item {
    id: card
    property string title
    property string body
    property real caretX: 44
    property bool caretOnTop: true
    signal close()
    width: 280
    implicitHeight: stack.implicitHeight + 10 + 16
    height: implicitHeight
    Accessible.role: Accessible.Dialog
    Accessible.name: title

    // Clicks on the card itself go nowhere.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

    // Card and caret as one shape, 8 points taller on both sides so the
    // caret is inside the layer the shadows draw from.
    Item {
        id: shape
        y: -8
        width: parent.width
        height: parent.height + 16
        layer.enabled: true
        layer.effect: DropShadow {
            color: Qt.rgba(0, 0, 0, 0.5)
            radius: 18
            samples: 37
            verticalOffset: 14
            transparentBorder: true
        }
        Item {
            anchors.fill: parent
            layer.enabled: true
            layer.effect: DropShadow {
                color: Qt.rgba(0, 0, 0, 0.25)
                radius: 3
                samples: 7
                verticalOffset: 2
                transparentBorder: true
            }
            Rectangle {
                y: 8
                width: parent.width
                height: card.height
                radius: 12
                color: Theme.color.brandRaised
            }
            Rectangle {
                x: card.caretX - 6
                y: 8 + (card.caretOnTop ? -6 : card.height - 6)
                width: 12
                height: 12
                radius: 2.5
                rotation: 45
                color: Theme.color.brandRaised
            }
        }
    }

    Column {
        id: stack
        x: 14
        y: 10
        width: 280 - 14 - 8
        spacing: 8
        Item {
            width: parent.width
            height: 24
            MacIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "info-circle-fill"
                size: 16
                color: Theme.color.brandAccent
            }
            Text {
                objectName: "infoCardTitle"
                x: 16 + 8
                width: parent.width - x - 8 - 24
                anchors.verticalCenter: parent.verticalCenter
                text: card.title
                color: "white"
                font: Theme.kitFont(13, Font.Normal)
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Rectangle {
                id: closeButton
                objectName: "infoCardClose"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                radius: 12
                color: Theme.color.brandRaisedHigh
                Accessible.role: Accessible.Button
                Accessible.name: "Close"
                Accessible.onPressAction: card.close()
                MacIcon { anchors.centerIn: parent; name: "xmark"; size: 11; color: "white" }
                MouseArea {
                    anchors.fill: parent
                    onPressedChanged: closeButton.opacity = pressed ? 0.75 : 1
                    onClicked: card.close()
                }
                MacFocusable { radius: width / 2; onPressed: card.close() }
            }
        }
        Text {
            objectName: "infoCardBody"
            width: parent.width
            text: card.body
            color: "white"
            font: Theme.kitFont(12, Font.Normal)
            wrapMode: Text.Wrap
            lineHeightMode: Text.FixedHeight
            lineHeight: fontInfo.pixelSize * 1.2 + 1.7
        }
    }
}
