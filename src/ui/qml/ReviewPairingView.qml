import QtQuick
import MacTavrin.Ui

// The whole content of the "Review Pairing" window: 560 wide, as high as
// its screen; the set-up, open or closed screen the state chooses, and the
// confirmation dialog over a scrim while one is asked.
Item {
    id: view
    required property ReviewPairingViewState review
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.8)
    width: 560
    implicitWidth: 560
    implicitHeight: screenColumn.implicitHeight + 28 + 28

    Rectangle { anchors.fill: parent; color: Theme.color.macWindowBackground }

    Item {
        id: screenColumn
        objectName: "reviewScreen-" + view.review.screen
        x: 32
        y: 28
        width: view.width - 64
        implicitHeight: setup.visible ? setup.implicitHeight : open.visible ? open.implicitHeight : closed.implicitHeight
        height: implicitHeight

        // The set-up screen.
        Column {
            id: setup
            objectName: "reviewSetupScreen"
            width: parent.width
            visible: view.review.screen === "setup"
            Text {
                text: "Let a store reviewer pair"
                color: "white"
                font: Theme.kitFont(22, Font.DemiBold)
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { width: 1; height: 8 }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: parent.width
                text: view.review.setupBody
                color: view.secondary
                wrapMode: Text.Wrap
                font: Theme.kitFont(15, Font.Normal)
            }
            Item { width: 1; height: 18 }
            Item {
                objectName: "reviewWarning"
                width: parent.width
                height: warningRow.implicitHeight + 28
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: Qt.rgba(Theme.color.macWarning.r, Theme.color.macWarning.g, Theme.color.macWarning.b, 0.12)
                    border.width: 1
                    border.color: Qt.rgba(Theme.color.macWarning.r, Theme.color.macWarning.g, Theme.color.macWarning.b, 0.45)
                }
                Row {
                    id: warningRow
                    x: 14
                    y: 14
                    width: parent.width - 28
                    spacing: 10
                    MacIcon {
                        name: "exclamationmark-triangle"
                        size: 16
                        color: Theme.color.macWarning
                    }
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        width: warningRow.width - 26
                        text: "Use only on a dedicated review Mac with no personal data. The reviewer can see and control this Mac."
                        color: "white"
                        wrapMode: Text.Wrap
                        font: Theme.kitFont(14, Font.Normal)
                    }
                }
            }
            Item { width: 1; height: 22 }
            Item {
                width: parent.width
                height: Math.max(daysLabel.implicitHeight, daysButton.height)
                Column {
                    id: daysLabel
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text { text: "Open for"; color: "white"; font: Theme.kitFont(15, Font.Medium); Accessible.role: Accessible.StaticText; Accessible.name: text }
                    Text { text: view.review.dayRange; color: view.secondary; font: Theme.kitFont(13, Font.Normal); Accessible.role: Accessible.StaticText; Accessible.name: text }
                }
                ReviewPairingDaysButton {
                    id: daysButton
                    objectName: "reviewDaysButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    choices: view.review.dayChoices
                    current: view.review.dayIndex
                    onOpened: daysList.visible = true
                }
            }
            Item { width: 1; height: 16 }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: parent.width
                text: "Up to 3 review phones at a time (a 4th replaces the oldest) and 20 pairings in total. After wrong codes, pairing pauses for 15 minutes. It closes when the time is up or when you sign out."
                color: view.secondary
                wrapMode: Text.Wrap
                font: Theme.kitFont(13, Font.Normal)
            }
            Item { width: 1; height: 12; visible: failure.visible }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                id: failure
                objectName: "reviewFailure"
                width: parent.width
                visible: text.length > 0
                text: view.review.failureText
                color: Theme.color.macDanger
                wrapMode: Text.Wrap
                font: Theme.kitFont(13, Font.Normal)
            }
            Item { width: 1; height: 24 }
            Row {
                anchors.right: parent.right
                spacing: 12
                ReviewPairingButton { title: "Cancel"; onClicked: view.review.dismiss() }
                ReviewPairingButton {
                    objectName: "reviewOpenButton"
                    title: "Open Review Pairing…"
                    primary: true
                    enabled: view.review.openEnabled
                    onClicked: view.review.pressOpenReviewPairing()
                }
            }
        }

        ReviewPairingOpenScreen {
            id: open
            width: parent.width
            visible: view.review.screen === "open"
            screen: view.review.openScreen
            onCopy: view.review.copyLink()
            onCloseRequested: view.review.pressCloseReviewPairing()
        }

        // The closed screen.
        Column {
            id: closed
            objectName: "reviewClosedScreen"
            width: parent.width
            visible: view.review.screen === "closed"
            Text {
                text: "Review Pairing closed"
                color: "white"
                font: Theme.kitFont(22, Font.DemiBold)
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { width: 1; height: 8 }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: parent.width
                text: view.review.closedMessage
                color: view.secondary
                wrapMode: Text.Wrap
                font: Theme.kitFont(15, Font.Normal)
            }
            Item { width: 1; height: 22 }
            Row {
                anchors.right: parent.right
                spacing: 12
                ReviewPairingButton { title: "Close"; onClicked: view.review.dismiss() }
                ReviewPairingButton { title: "Open Again…"; primary: true; onClicked: view.review.openAgain() }
            }
        }
    }

    // The days list, over the screen, kept inside the window.
    Item {
        id: daysList
        anchors.fill: parent
        visible: false
        z: 1
        MouseArea { anchors.fill: parent; onClicked: daysList.visible = false }
        Rectangle {
            readonly property point anchor: daysButton.mapToItem(view, 0, daysButton.height + 4)
            x: anchor.x
            y: Math.max(8, Math.min(anchor.y, view.height - height - 8))
            width: daysButton.width
            height: Math.min(240, view.height - 16)
            radius: 8
            color: Theme.color.macDialogFill
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.1)
            Accessible.role: Accessible.PopupMenu
            ListView {
                id: choices
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                model: view.review.dayChoices
                currentIndex: view.review.dayIndex
                Component.onCompleted: positionViewAtIndex(currentIndex, ListView.Center)
                onVisibleChanged: if (visible) positionViewAtIndex(currentIndex, ListView.Center)
                delegate: Rectangle {
                    required property int index
                    required property string modelData
                    width: choices.width
                    height: 26
                    radius: 5
                    color: choiceArea.containsMouse ? Theme.color.macAccent : "transparent"
                    Accessible.role: Accessible.MenuItem
                    Accessible.name: modelData
                    Accessible.onPressAction: choiceArea.clicked(null)
                    Text {
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.modelData
                        Accessible.ignored: true
                        color: "white"
                        font: Theme.kitFont(13, index === view.review.dayIndex ? Font.DemiBold : Font.Normal)
                    }
                    MouseArea {
                        id: choiceArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            view.review.chooseDays(parent.index)
                            daysList.visible = false
                        }
                    }
                    MacFocusable {
                        inset: true
                        live: daysList.visible
                        onPressed: {
                            view.review.chooseDays(parent.index)
                            daysList.visible = false
                        }
                    }
                }
            }
        }
    }

    // The confirmation dialog over a scrim of the whole window; modal, so
    // Tab stays on its buttons.
    FocusScope {
        id: dialogLayer
        objectName: "reviewDialogLayer"
        anchors.fill: parent
        visible: view.review.dialog.shown === true
        z: 2
        MacFocusTrap { scope: dialogLayer; active: dialogLayer.visible }
        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.45)
            MouseArea { anchors.fill: parent }
        }
        Item {
            objectName: "reviewDialog"
            anchors.centerIn: parent
            width: 440
            height: dialogColumn.implicitHeight + 48
            Accessible.role: Accessible.Dialog
            Accessible.name: view.review.dialog.title || ""
            Rectangle {
                anchors.fill: parent
                radius: 16
                color: Theme.color.macDialogFill
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.08)
            }
            Column {
                id: dialogColumn
                x: 24
                y: 24
                width: parent.width - 48
                Text {
                    width: parent.width
                    text: view.review.dialog.title || ""
                    color: "white"
                    wrapMode: Text.Wrap
                    font: Theme.kitFont(18, Font.DemiBold)
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Item { width: 1; height: 10 }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: parent.width
                    text: view.review.dialog.body || ""
                    color: view.secondary
                    wrapMode: Text.Wrap
                    font: Theme.kitFont(14, Font.Normal)
                }
                Item { width: 1; height: 20 }
                Row {
                    anchors.right: parent.right
                    spacing: 12
                    ReviewPairingButton { title: "Cancel"; keyRole: "cancel"; onClicked: view.review.cancelDialog() }
                    ReviewPairingButton {
                        objectName: "reviewConfirmButton"
                        title: view.review.dialog.confirmTitle || ""
                        primary: view.review.dialog.destructive !== true
                        destructive: view.review.dialog.destructive === true
                        keyRole: "default"
                        fill: Theme.color.macDestructive
                        enabled: view.review.dialog.confirmEnabled === true
                        onClicked: view.review.confirmDialog()
                    }
                }
            }
        }
    }
}
