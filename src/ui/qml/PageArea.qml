import QtQuick
import MacTavrin.Ui

// The page chosen in the sidebar. The pages' own content belongs to the
// parts that draw them; until then each shows its scaffold.
Item {
    id: area
    required property WindowState windowState
    Loader {
        anchors.fill: parent
        sourceComponent: {
            switch (area.windowState.page) {
            case "Phones": return phones
            case "Plan & Billing": return planBilling
            case "Settings": return settings
            default: return home
            }
        }
    }
    Component {
        id: home
        MacPageScaffold {
            objectName: "page-Home"
            title: "Home"
            fullScreen: area.windowState.fullScreen
            MacGroup {
                MacHomeRow {
                    title: area.windowState.macName
                    subtitle: "This Mac"
                    leading: Component { MacIcon { name: "house"; size: 20; color: "white" } }
                }
            }
        }
    }
    Component {
        id: phones
        MacPageScaffold { objectName: "page-Phones"; title: "Phones"; fullScreen: area.windowState.fullScreen }
    }
    Component {
        id: planBilling
        PlanBillingPage { fullScreen: area.windowState.fullScreen }
    }
    Component {
        id: settings
        MacPageScaffold { objectName: "page-Settings"; title: "Settings"; fullScreen: area.windowState.fullScreen }
    }
}
