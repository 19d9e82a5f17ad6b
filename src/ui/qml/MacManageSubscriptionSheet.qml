import QtQuick
import MacTavrin.Ui

// The store subscription page's warning before the browser opens it.
MacDialog {
    objectName: "manageSubscriptionSheet"
    title: "Manage your subscription"
    dialogWidth: 440
    MacDialogText { text: "Your plan is billed through your Apple Account. Apple’s subscription page opens in your browser." }
    actions: [
        MacButton { title: "Cancel"; style: "secondary"; size: "dialog"; keyRole: "cancel"; onClicked: PlanBillingState.closeManageSubscription() },
        MacButton { title: "Open Subscriptions"; style: "primary"; size: "dialog"; keyRole: "default"; onClicked: PlanBillingState.openManageSubscription() }
    ]
}
