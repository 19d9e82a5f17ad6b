import QtQuick
import MacTavrin.Ui

// Home: this Mac, the usage card when an upgrade is due, the connecting or
// connected phone, then the setup checklist or the paired phones, Anywhere
// Access and the permissions.
MacPageScaffold {
    id: page
    objectName: "page-Home"
    required property HomeState home
    // A modal layer lies over the page.
    property bool covered: false
    signal showPhones()
    signal upgrade()
    title: "Home"
    subtitleSize: 13
    titleGap: 24
    brandTitle: true
    Component.onDestruction: home.homeLeft()

    MacThisMacCard { home: page.home; covered: page.covered }

    Item { width: 1; height: 12; visible: usage.visible }
    MacHomeUsageCard {
        id: usage
        visible: opacity > 0
        opacity: page.home.usage.title !== undefined ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Theme.reduceMotion ? 0 : 200 } }
        row: page.home.usage
        onUpgrade: page.home.upgrade()
    }

    Item { width: 1; height: 12; visible: connection.visible }
    MacConnectionCard {
        id: connection
        visible: opacity > 0
        opacity: page.home.connection.connectingTitle !== undefined ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Theme.reduceMotion ? 0 : 200 } }
        connection: page.home.connection
    }

    Item { width: 1; height: 24 }
    Loader {
        width: parent.width
        sourceComponent: page.home.showsChecklist ? checklist : pairedBlock
    }

    Component {
        id: checklist
        Column {
            objectName: "setupChecklist"
            width: parent ? parent.width : 600
            spacing: 8
            Component.onCompleted: page.home.checklistShown(true)
            Component.onDestruction: page.home.checklistShown(false)
            MacHomeHeader { title: "Finish setup"; trailing: page.home.checklistCount }
            MacGroup {
                MacPermissionRow { home: page.home; permission: page.home.checklistRows[0]; subtitle: "" }
                MacDivider { leading: 50; lineOpacity: 0.07 }
                MacPermissionRow { home: page.home; permission: page.home.checklistRows[1]; subtitle: "" }
                MacDivider { leading: 50; lineOpacity: 0.07 }
                MacHomeRow {
                    title: "Pair your phone"
                    subtitleColor: Theme.color.macTextSecondary
                    height: Math.max(54, implicitHeight)
                    leading: Component { MacIcon { name: "device-phone-portrait"; size: 20; color: "white" } }
                    trailing: Component {
                        MacButton { title: "Pair phone"; style: "primary"; size: "row"; onClicked: page.home.startLocalPairing() }
                    }
                }
            }
        }
    }
    Component {
        id: pairedBlock
        Column {
            width: parent ? parent.width : 600
            MacPairedIPhonesSection {
                home: page.home
                chevrons: true
                onRow: page.showPhones()
            }
            Item { width: 1; height: 24; visible: page.home.showsAnywhere }
            MacAnywhereSection { visible: page.home.showsAnywhere; home: page.home }
            Item { width: 1; height: 24 }
            Column {
                width: parent.width
                spacing: 8
                MacSectionHeader { title: "Permissions"; inset: 4 }
                MacGroup {
                    MacPermissionRow { home: page.home; permission: page.home.permissionRows[0] }
                    MacDivider { leading: 50; lineOpacity: 0.07 }
                    MacPermissionRow { home: page.home; permission: page.home.permissionRows[1] }
                }
            }
        }
    }
}
