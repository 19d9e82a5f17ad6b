import QtQuick
import MacTavrin.Ui

// One offer to switch to with one button.
MacUpgradeCard {
    id: sheet
    objectName: "switchPlanSheet"
    property var content: ({})
    offer: content.offer
    Accessible.name: content.title || ""
    onClose: PlanBillingState.closeSheet()
    MacPlanBenefits { lines: sheet.content.lines || []; shown: sheet.shown }
    MacSheetButton {
        title: sheet.content.title || ""
        primary: true
        width: 344
        busy: PlanBillingState.busy
        keyRole: "default"
        onClicked: PlanBillingState.switchPlan()
    }
    MacCheckoutFooter { renewal: sheet.content.footer || "" }
}
