import QtQuick
import MacTavrin.Ui

// The account's plan: an optional notice, the plan card with its upgrade
// button, the usage card and the store rows closed by the refresh row, or
// the skeleton while loading and the error card once it failed.
MacPageScaffold {
    id: page
    objectName: "page-Plan & Billing"
    title: "Plan & Billing"
    subtitleSize: 13
    subtitleColor: Qt.rgba(1, 1, 1, 0.8)
    titleGap: 16
    readonly property var plan: PlanBillingState.page
    readonly property string billingState: PlanBillingState.state
    Component.onCompleted: PlanBillingState.appeared()

    Column {
        width: parent.width
        spacing: 0
        visible: page.billingState === "loading"
        MacPlanSkeleton {}
        Item { width: 1; height: 16 }
        Item {
            width: parent.width
            height: loadingRows.height
            opacity: 0.4
            enabled: false
            PlanRows { id: loadingRows; rows: page.billingState === "loading" ? page.plan.rows : [] }
        }
    }

    MacPlanErrorCard {
        visible: page.billingState === "failed"
        content: page.plan.error || ({})
        onPressed: PlanBillingState.reload()
    }

    Column {
        width: parent.width
        spacing: 0
        visible: page.billingState === "loaded"
        MacOfflineNote { visible: (page.plan.offlineLine || "").length > 0; text: page.plan.offlineLine || "" }
        Item { width: 1; height: 10; visible: (page.plan.offlineLine || "").length > 0 }
        Column {
            width: parent.width
            spacing: 16
            opacity: page.plan.contentOpacity || 1
            MacPlanAmberNotice {
                visible: page.plan.notice !== undefined
                content: page.plan.notice || ({})
                onPressed: PlanBillingState.pressNotice()
            }
            MacPlanCard { content: page.plan.card || ({}); onUpgrade: PlanBillingState.upgrade() }
            MacUsageCard { visible: page.plan.usage !== undefined; content: page.plan.usage || ({}) }
            PlanRows { rows: page.billingState === "loaded" ? page.plan.rows : [] }
        }
    }
}
