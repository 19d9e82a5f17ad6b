import QtQuick
import MacTavrin.Ui

// The checkout model's one sheet: the plan choice, the switch offer or a
// state sheet; nothing while it publishes none.
Item {
    id: sheets
    readonly property var sheet: PlanBillingState.sheet
    readonly property string kind: PlanBillingState.hasSheet ? sheet.kind : ""
    width: loader.item ? loader.item.width : 0
    height: loader.item ? loader.item.height : 0
    Loader {
        id: loader
        sourceComponent: sheets.kind === "plans" ? plans : sheets.kind === "switchPlan" ? switcher
                         : sheets.kind === "state" ? stateSheet : null
    }
    Component { id: plans; MacPlanSheet { content: sheets.sheet } }
    Component { id: switcher; MacSwitchPlanSheet { content: sheets.sheet } }
    Component { id: stateSheet; MacCheckoutStateSheet { content: sheets.sheet } }
}
