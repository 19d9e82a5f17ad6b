import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// The floating activity card: which phone's task runs and in what state,
// with a close button and, where the task can be stopped, a stop button.
// Every text, colour and choice comes from the presenter's content.
Item {
    id: panel
    property string iconName: ""  // empty: the application's icon
    property color iconColor: "white"
    property string title: ""
    property string subtitle: ""
    property string detail: ""
    property string stopTitle: ""
    property var quotedLines: []
    property bool showsProgress: false
    property string phaseWord: ""
    property string step: ""
    property string waitLine: ""
    signal closeRequested()
    signal stopRequested()
    signal progressDue()

    readonly property color secondary: Qt.rgba(1, 1, 1, 0.8)
    readonly property color accent: Qt.rgba(255 / 255, 107 / 255, 99 / 255, 1)
    implicitWidth: 330 + 48
    implicitHeight: card.height + 48

    // A working task's progress is asked for again every tenth of a second.
    Timer {
        interval: 100
        repeat: true
        running: panel.visible && panel.showsProgress
        onTriggered: panel.progressDue()
    }

    Rectangle {
        id: card
        x: 24; y: 24
        width: 330
        height: column.implicitHeight + 28
        radius: 16
        color: Qt.rgba(30 / 255, 34 / 255, 54 / 255, 1)
        border.color: Qt.rgba(1, 1, 1, 0.12)
        border.width: 1
        layer.enabled: true
        layer.effect: DropShadow {
            color: Qt.rgba(0, 0, 0, 0.5)
            radius: 20
            samples: 41
            verticalOffset: 16
            transparentBorder: true
        }

        Column {
            id: column
            x: 16; y: 14
            width: parent.width - 32
            spacing: 10

            Row {
                width: parent.width
                spacing: 10
                Item {
                    width: 28; height: 28
                    MacIcon { visible: panel.iconName.length > 0; name: panel.iconName; size: 28; color: panel.iconColor }
                    MacAppIcon { visible: panel.iconName.length === 0; size: 28 }
                }
                Column {
                    width: parent.width - 28 - 24 - 20
                    spacing: 1
                    Text {
                        visible: panel.title.length > 0
                        width: parent.width
                        text: panel.title
                        font: Theme.kitFont(14, Font.Medium)
                        color: "white"
                        wrapMode: Text.Wrap
                        Accessible.name: text
                    }
                    Text {
                        visible: panel.subtitle.length > 0
                        width: parent.width
                        text: panel.subtitle
                        font: Theme.kitFont(12, Font.Normal)
                        color: panel.secondary
                        wrapMode: Text.Wrap
                        Accessible.name: text
                    }
                }
                // Close: the task keeps running.
                Rectangle {
                    id: close
                    width: 24; height: 24
                    radius: 12
                    color: Qt.rgba(1, 1, 1, hover.hovered ? 0.22 : 0.12)
                    Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
                    MacIcon { anchors.centerIn: parent; name: "xmark"; size: 12; color: Qt.rgba(1, 1, 1, 0.75) }
                    HoverHandler { id: hover }
                    TapHandler { onTapped: panel.closeRequested() }
                    Accessible.role: Accessible.Button
                    Accessible.name: "Close"
                    Accessible.description: "Hides this panel. The task keeps running."
                    Accessible.onPressAction: panel.closeRequested()
                }
            }

            Column {
                visible: panel.showsProgress && panel.phaseWord.length > 0
                width: parent.width
                spacing: 3
                Row {
                    spacing: 8
                    MacSpinner { size: 14; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: panel.phaseWord; font: Theme.kitFont(13, Font.Medium); color: "white" }
                }
                Text {
                    visible: panel.step.length > 0
                    x: 22; width: parent.width - 22
                    text: panel.step
                    font: Theme.kitFont(12, Font.Normal)
                    color: panel.secondary
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Text {
                    visible: panel.waitLine.length > 0
                    x: 22; width: parent.width - 22
                    text: panel.waitLine
                    font: Theme.kitFont(12, Font.Normal)
                    color: panel.secondary
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }

            Column {
                visible: panel.quotedLines.length > 0
                width: parent.width
                spacing: 6
                Repeater {
                    model: panel.quotedLines
                    Text {
                        required property string modelData
                        width: parent.width
                        text: "\u201c" + modelData + "\u201d"
                        font: Theme.kitFont(13, Font.Normal)
                        color: panel.secondary
                        wrapMode: Text.Wrap
                    }
                }
            }

            Text {
                visible: panel.detail.length > 0
                width: parent.width
                text: panel.detail
                font: Theme.kitFont(13, Font.Normal)
                color: panel.secondary
                wrapMode: Text.Wrap
            }

            Item {
                visible: panel.stopTitle.length > 0
                width: parent.width
                height: stop.implicitHeight
                MacButton {
                    id: stop
                    anchors.right: parent.right
                    title: panel.stopTitle
                    style: "secondary"
                    size: "small"
                    textColor: panel.accent
                    onClicked: panel.stopRequested()
                }
            }
        }
    }
}
