import QtQuick
import MacTavrin.Ui

// The 232-point sidebar: the lockup, the page rows and the bottom cards.
Item {
    id: sidebar
    required property WindowState windowState
    onHeightChanged: windowState.sidebarHeight = height
    Component.onCompleted: windowState.sidebarHeight = height

    // The glow lies straight on the window's background (see the page scaffold).
    MacSidebarGlow { anchors.fill: parent; covered: sidebar.windowState.layersCover }

    BrandLockup {
        id: lockup
        x: 18
        y: sidebar.windowState.lockupTop
        lockupWidth: 118
        motion: "idle"
        covered: sidebar.windowState.layersCover
    }
    Column {
        id: rows
        objectName: "sidebarRows"
        x: 12
        y: lockup.y + lockup.height + 20
        width: parent.width - 12 - 13
        spacing: 2
        // By count, so rows keep their identity while their values change.
        Repeater {
            model: sidebar.windowState.pages.length
            SidebarRow {
                required property int index
                width: rows.width
                row: sidebar.windowState.pages[index]
                onActivated: sidebar.windowState.selectPage(row.title)
            }
        }
    }
    // The bottom stack: the update, phone-app and profile cards belong to
    // the parts that draw them.
    Column {
        id: bottom
        x: 12
        width: parent.width - 12 - 13
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 14
        spacing: 10
        // The update card, while the updater has a step to offer.
        MacSidebarUpdates {
            objectName: "sidebarUpdates"
            readonly property var source: typeof updates !== "undefined" ? updates : null
            width: bottom.width
            visible: opacity > 0
            opacity: source !== null && sidebar.windowState.showsUpdateCard ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: Theme.reduceMotion ? 0 : 250; easing.type: Easing.OutQuad } }
            views: source
            onAct: (action) => source.act(action)
        }
        MacIPhoneAppCard {
            visible: sidebar.windowState.showsPhoneAppCard
            views: sidebar.windowState.accountPages
            covered: sidebar.windowState.layersCover
        }
        MacProfileCard {
            objectName: "profileCard"
            // The card lines up with the sidebar's edges, not the rows'.
            x: -12
            width: sidebar.width
            visible: sidebar.windowState.showsProfileCard
            profile: sidebar.windowState.accountPages.profileCard
            onOpen: sidebar.windowState.accountPages.openSettings()
            onMore: sidebar.windowState.toggleAccountMenu()
        }
    }
    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Qt.rgba(1, 1, 1, 0.06)
    }
}
