import QtQuick
import MacTavrin.Ui

// The page chosen in the sidebar.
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
    // The host and the gallery give the Home and Phones pages' model as the
    // context's `homeState`.
    Component {
        id: home
        MacHomePage {
            home: homeState
            fullScreen: area.windowState.fullScreen
            covered: area.windowState.layersCover
            onShowPhones: area.windowState.selectPage("Phones")
        }
    }
    Component {
        id: phones
        MacIPhonesPage { home: homeState; fullScreen: area.windowState.fullScreen }
    }
    Component {
        id: planBilling
        PlanBillingPage { fullScreen: area.windowState.fullScreen }
    }
    Component {
        id: settings
        SettingsPage {
            windowState: area.windowState
            softwareUpdateGroup: typeof updates !== "undefined" && updates !== null ? updateGroup : null
            anywhereControl: settingsAnywhereSwitch
        }
    }
    // Settings' Anywhere Access switch is Home's, on the same model.
    Component {
        id: settingsAnywhereSwitch
        MacAnywhereControl { home: homeState }
    }
    Component {
        id: updateGroup
        MacSoftwareUpdateGroup {
            content: updates.group
            presenter: area.windowState.info
            onAct: (action) => updates.act(action)
            onAutomatic: (on) => updates.act(on ? "automaticOn" : "automaticOff")
        }
    }
}
