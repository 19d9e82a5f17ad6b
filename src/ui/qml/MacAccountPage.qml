import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// The signed-in account: a large avatar with the name, the details card
// and the button to the web page that deletes the account.
Item {
    id: page
    objectName: "page-Account"
    required property WindowState windowState
    readonly property var view: windowState.accountPages.accountPage
    signal back()
    readonly property var insets: Theme.scaffoldInsets(width, windowState.fullScreen)

    // On the window's background, as every page (see the page scaffold).

    // Control-"[" stands for Command-"[" here.
    Shortcut {
        sequence: "Ctrl+["
        enabled: page.visible
        onActivated: page.back()
    }

    Flickable {
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: stack.height + page.insets.top + page.insets.bottom
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: stack
            objectName: "accountColumn"
            x: page.insets.columnX
            y: page.insets.top
            width: page.insets.columnWidth
            spacing: 24

            Row {
                spacing: 8
                height: Math.max(31, title.implicitHeight)
                Item {
                    id: backButton
                    objectName: "accountBack"
                    width: 16
                    height: 16
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.role: Accessible.Button
                    Accessible.name: "Back"
                    Accessible.onPressAction: page.back()
                    MacIcon { anchors.fill: parent; name: "chevron-left"; size: 16; color: Qt.rgba(1, 1, 1, 0.7) }
                    MouseArea {
                        anchors.centerIn: parent
                        width: 32
                        height: 32
                        onPressedChanged: backButton.opacity = pressed ? 0.75 : 1
                        onClicked: page.back()
                    }
                    MacFocusable { radius: 4; onPressed: page.back() }
                }
                Text {
                    id: title
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Account"
                    color: "white"
                    font: Theme.kitFont(20, Font.DemiBold)
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }

            Column {
                objectName: "accountProfileBlock"
                visible: page.view.profileBlock
                width: parent.width
                spacing: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: page.view.displayName
                MacAvatar {
                    anchors.horizontalCenter: parent.horizontalCenter
                    account: ({ name: page.view.displayName, photo: page.view.avatar, initials: page.view.initial })
                    size: 88
                    initialsSize: 34
                    gradientStops: [Qt.rgba(59 / 255, 130 / 255, 246 / 255, 1), Qt.rgba(139 / 255, 92 / 255, 246 / 255, 1)]
                }
                GradientText {
                    objectName: "accountDisplayName"
                    width: parent.width
                    text: page.view.displayName
                }
            }

            MacGroup {
                objectName: "accountDetails"
                visible: page.view.detailsCard
                Repeater {
                    model: page.view.rows
                    Column {
                        required property var modelData
                        width: parent.width
                        MacDivider { visible: modelData.dividerBefore; leading: 50; lineOpacity: 0.07 }
                        MacAccountDetailRow { row: modelData }
                    }
                }
            }

            Rectangle {
                id: deleteButton
                objectName: "deleteAccount"
                width: parent.width
                height: Math.max(52, deleteLabel.implicitHeight + 24)
                radius: 16
                color: Qt.rgba(239 / 255, 68 / 255, 68 / 255, 0.12)
                Accessible.role: Accessible.Button
                Accessible.name: "Delete Account"
                Accessible.description: "Opens in your browser"
                Accessible.onPressAction: page.windowState.accountPages.openDeleteAccount()
                Row {
                    id: deleteLabel
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 14
                    MacVectorGlyph { glyph: "trash"; width: 20; height: 20; color: "#F87171" }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Delete Account"
                        color: "#F87171"
                        font: Theme.kitFont(13, Font.Medium)
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onPressedChanged: deleteButton.opacity = pressed ? 0.75 : 1
                    onClicked: page.windowState.accountPages.openDeleteAccount()
                }
                MacFocusable { radius: 16; onPressed: page.windowState.accountPages.openDeleteAccount() }
            }
        }
    }

    // The display name filled left to right from the link blue to the accent.
    component GradientText: Item {
        property alias text: label.text
        implicitHeight: label.implicitHeight
        height: implicitHeight
        Text {
            id: label
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.color.brandLink
            font: Theme.kitFont(22, Font.DemiBold)
            visible: false
        }
        Rectangle {
            id: fill
            anchors.fill: label
            visible: false
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.color.brandLink }
                GradientStop { position: 1; color: Theme.color.brandAccent }
            }
        }
        OpacityMask { anchors.fill: label; source: fill; maskSource: label }
    }
}
