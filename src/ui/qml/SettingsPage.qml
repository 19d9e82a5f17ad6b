import QtQuick
import MacTavrin.Ui

// The Settings page: the signed-in account, General (Anywhere Access),
// Software Update and the phone app, each only with something to show.
// The Account page stands in for the content while it is open.
Item {
    id: page
    objectName: "page-Settings"
    required property WindowState windowState
    readonly property AccountPagesState views: windowState.accountPages
    readonly property var sections: views.settings
    // The Software Update group of the update views, plugged in by them:
    // a component with `state`-driven content of its own.
    property Component softwareUpdateGroup: null
    // The Anywhere Access control of the Anywhere views, plugged in by them.
    property Component anywhereControl: null
    Component.onCompleted: views.settingsShown()

    MacAccountPage {
        anchors.fill: parent
        visible: page.sections.accountPage
        windowState: page.windowState
        onBack: page.views.closeAccount()
    }

    MacPageScaffold {
        objectName: "settingsContent"
        anchors.fill: parent
        visible: !page.sections.accountPage
        title: "Settings"
        subtitleSize: 13
        fullScreen: page.windowState.fullScreen
        Column {
            width: parent.width
            spacing: 24

            Column {
                objectName: "settingsAccountSection"
                visible: page.sections.accountSection
                width: parent.width
                spacing: 8
                MacSectionHeader { title: "Account"; inset: 4 }
                MacGroup {
                    MacProfileRow {
                        account: page.views.profile
                        onTapped: page.views.showAccount()
                    }
                }
            }

            Column {
                objectName: "settingsGeneralSection"
                visible: page.sections.generalSection
                width: parent.width
                spacing: 8
                MacSectionHeader { title: "General"; inset: 4 }
                MacGroup {
                    Item {
                        width: parent.width
                        implicitHeight: Math.max(52, anywhereTexts.implicitHeight + 24)
                        MacIcon {
                            x: 16
                            anchors.verticalCenter: parent.verticalCenter
                            name: "globe"
                            size: 20
                        }
                        Column {
                            id: anywhereTexts
                            x: 16 + 20 + 14
                            width: Math.max(0, control.x - 8 - x)
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            MacLabelWithInfo {
                                title: "Anywhere Access"
                                topic: "anywhereAccess"
                                presenter: page.windowState.info
                                infoColor: Theme.color.brandLink
                            }
                            Text {
                                objectName: "settingsWaitingLine"
                                visible: page.sections.waitingLine
                                width: parent.width
                                text: page.sections.waitingText
                                color: Theme.color.macTextSecondary
                                font: Theme.kitFont(12, Font.Normal)
                                wrapMode: Text.Wrap
                            }
                        }
                        Loader {
                            id: control
                            anchors.right: parent.right
                            anchors.rightMargin: 14
                            anchors.verticalCenter: parent.verticalCenter
                            sourceComponent: page.anywhereControl
                        }
                    }
                }
            }

            Column {
                objectName: "settingsUpdateSection"
                visible: page.sections.updateSection
                width: parent.width
                spacing: 10
                MacSectionHeader { title: "Software Update"; inset: 4 }
                Loader {
                    objectName: "softwareUpdateGroupSlot"
                    width: parent.width
                    sourceComponent: page.softwareUpdateGroup
                }
            }

            Column {
                objectName: "settingsPhoneAppSection"
                visible: page.sections.phoneAppSection
                width: parent.width
                spacing: 10
                MacSectionHeader { title: "Tavrin for your phone"; inset: 4 }
                MacIPhoneAppSettingsCard {
                    width: parent.width
                    views: page.views
                }
            }
        }
    }
}
