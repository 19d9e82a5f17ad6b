import QtQuick
import MacTavrin.Ui

// The plan choice: tabs, the selected plan's features, "Continue".
MacUpgradeCard {
    id: sheet
    objectName: "planSheet"
    property var content: ({})
    offer: content.offer
    Accessible.name: "Choose a plan"
    onClose: PlanBillingState.closeSheet()
    // The arrow keys move between the tabs while the sheet shows.
    Shortcut { sequences: ["Left"]; onActivated: PlanBillingState.movePlan(-1) }
    Shortcut { sequences: ["Right"]; onActivated: PlanBillingState.movePlan(1) }
    MacPlanTabs { plans: sheet.content.tabs || [] }
    MacPlanBenefits { lines: sheet.content.lines || []; shown: sheet.shown }
    MacSheetButton {
        title: "Continue"
        primary: true
        width: 344
        busy: PlanBillingState.busy
        enabled: sheet.content.continueEnabled === true || PlanBillingState.busy
        opacity: enabled ? 1 : 0.5
        keyRole: "default"
        onClicked: PlanBillingState.continueCheckout()
    }
    MacCheckoutFooter { renewal: sheet.content.footer || "" }
}
