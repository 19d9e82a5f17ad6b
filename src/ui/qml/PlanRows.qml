import QtQuick
import MacTavrin.Ui

// The store rows group of the Plan & Billing page, each row followed by its
// inset divider, the refresh row last.
MacGroup {
    id: group
    property var rows: []
    Repeater {
        model: group.rows
        Column {
            width: group.width
            MacPlanRow { content: modelData; onPressed: PlanBillingState.pressRow(index) }
            MacDivider { visible: modelData.divider === true; leading: 50; lineOpacity: 0.07 }
        }
    }
}
