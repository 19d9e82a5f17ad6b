import QtQuick
import MacTavrin.Ui

// The update card at the foot of the sidebar: what the updater is doing and
// the one next step. Draws nothing for the states it does not show.
Item {
    id: cardView
    property UpdateViewState views: null
    readonly property var card: views !== null ? views.card : ({})
    // The card's one step, by its UpdateViewState name.
    signal act(string action)

    readonly property bool drawn: card.drawn === true
    visible: drawn
    implicitHeight: drawn ? stack.implicitHeight + 24 : 0
    Accessible.role: Accessible.Grouping
    Accessible.name: drawn ? card.title : ""

    Rectangle {
        anchors.fill: parent
        visible: cardView.drawn
        radius: 14
        // The ultra-thin dark material, then the card tint.
        color: Qt.rgba(0.11, 0.12, 0.17, 0.72)
        Rectangle { anchors.fill: parent; radius: parent.radius; color: Qt.rgba(1, 1, 1, 0.07) }
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.14)
    }
    Column {
        id: stack
        visible: cardView.drawn
        x: 12
        y: 12
        width: cardView.width - 24
        spacing: 12
        Row {
            objectName: "updateHeader"
            width: parent.width
            spacing: 10
            MacIcon {
                objectName: "updateIcon"
                name: cardView.drawn ? String(cardView.card.icon).replace(/\./g, "-") : ""
                size: 20
                color: cardView.card.failure ? Qt.rgba(248 / 255, 113 / 255, 113 / 255, 1)
                                             : Qt.rgba(165 / 255, 180 / 255, 252 / 255, 1)
                width: 22
                height: 22
            }
            Column {
                width: parent.width - 32
                spacing: 1
                Text {
                    objectName: "updateTitle"
                    width: parent.width
                    text: cardView.card.title || ""
                    color: "white"
                    font: Theme.kitFont(13, Font.DemiBold)
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 11
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    objectName: "updateSubtitle"
                    width: parent.width
                    text: cardView.card.subtitle || ""
                    color: Qt.rgba(1, 1, 1, 0.7)
                    font.family: Theme.kitFont(11, Font.Normal).family
                    font.pixelSize: 11
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 9
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
        // The card's full-width button.
        Item {
            objectName: "updateButton"
            visible: !!cardView.card.button
            width: parent.width
            height: visible ? 32 : 0
            Accessible.role: Accessible.Button
            Accessible.name: cardView.card.button || ""
            Accessible.onPressAction: press()
            function press() { if (cardView.card.action) cardView.act(cardView.card.action) }
            Rectangle {
                anchors.fill: parent
                radius: 10
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(99 / 255, 102 / 255, 241 / 255, 1) }
                    GradientStop { position: 1; color: Qt.rgba(55 / 255, 48 / 255, 163 / 255, 1) }
                }
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 3
                    radius: 7
                    opacity: buttonArea.pressed ? 0.85 : 1
                    gradient: Gradient {
                        GradientStop { position: 0; color: Qt.rgba(79 / 255, 70 / 255, 229 / 255, 1) }
                        GradientStop { position: 1; color: Qt.rgba(67 / 255, 56 / 255, 202 / 255, 1) }
                    }
                }
            }
            Text {
                anchors.centerIn: parent
                text: cardView.card.button || ""
                color: "white"
                font: Theme.kitFont(13, Font.DemiBold)
                Accessible.ignored: true
            }
            MouseArea { id: buttonArea; anchors.fill: parent; onClicked: parent.press() }
            MacFocusable { radius: 10; onPressed: parent.press() }
        }
        // The thin bar, filled where the update views say.
        Item {
            id: bar
            objectName: "updateBar"
            visible: cardView.card.bar === true
            width: parent.width
            height: visible ? 4 : 0
            clip: true
            Accessible.ignored: true
            readonly property bool moving: cardView.card.moving === true
            property real time: Theme.referenceTime()
            readonly property var fill: cardView.views !== null && visible
                                        ? cardView.views.barFill(moving, cardView.card.fraction || 0, width, time,
                                                                 Theme.reduceMotion)
                                        : ({x: 0, width: 0})
            Rectangle { anchors.fill: parent; radius: 2; color: Qt.rgba(1, 1, 1, 0.14) }
            Rectangle {
                objectName: "updateBarFill"
                height: 4
                radius: 2
                color: Qt.rgba(165 / 255, 180 / 255, 252 / 255, 1)
                width: bar.fill.width
                x: bar.fill.x
            }
            FrameAnimation {
                running: bar.visible && bar.moving && !Theme.reduceMotion
                onTriggered: bar.time = Theme.referenceTime()
            }
        }
    }
}
