import QtQuick
import QtQuick.Window
import MacTavrin.Ui

// The host's one main window, "main".
Window {
    id: window
    required property WindowState windowState
    // The pairing screens' state; none in fixtures without pairing.
    property PairingOverlayState pairing: null
    // A phone's "choose a file"; none in fixtures.
    property FileQuestionState fileQuestion: null
    // The signed-out screens' state; none in fixtures without an account.
    property SignInState signIn: null
    objectName: "main"
    title: "Tavrin"
    width: 1200
    height: 780
    minimumWidth: windowState.minimumWidth
    minimumHeight: windowState.minimumHeight
    color: Theme.color.macWindowBackground

    PairingViews {
        id: pairingViews
        pairing: window.pairing
        windowState: window.windowState
    }

    SignInViews {
        id: signInViews
        signIn: window.signIn
    }

    // The updater's views; none in fixtures without an updater.
    readonly property var updater: typeof updates !== "undefined" ? updates : null
    UpdateViews {
        id: updateViews
        source: window.updater
    }

    WindowContent {
        anchors.fill: parent
        drawsBackground: false  // the window's own colour
        // The chooser is modal: Tab and clicks stay in it.
        enabled: !sendFile.shown
        windowState: window.windowState
        screens: Object.assign({}, window.pairing ? pairingViews.screens : ({}), window.signIn ? signInViews.screens : ({}))
        dialogs: Object.assign({}, window.pairing ? pairingViews.dialogs : ({}), billingSheets,
                               window.signIn ? ({ "accountSwitched": accountSwitched }) : ({}),
                               window.updater ? updateViews.dialogs : ({}))
    }

    SendFileDialog { id: sendFile; question: window.fileQuestion }

    // The Plan & Billing page's sheets, over the page area.
    readonly property var billingSheets: ({ "manageSubscription": manageSheet, "checkoutSheets": checkoutSheets })
    Component { id: manageSheet; MacManageSubscriptionSheet {} }
    Component { id: checkoutSheets; MacCheckoutSheets {} }
    Component {
        id: accountSwitched
        AccountSwitchedDialog {
            windowState: window.windowState
            onOk: window.signIn.acknowledgeAccountSwitch()
        }
    }
}
