import QtQuick
import MacTavrin.Ui

// The pairing screens and confirmation dialogs, by the names the window's
// content and overlay layers plug in.
QtObject {
    id: views
    required property PairingOverlayState pairing
    required property WindowState windowState

    readonly property Component codeScreen: Component {
        MacPairingCodeScreen { pairing: views.pairing; phoneApp: views.windowState.accountPages }
    }
    readonly property Component outcomeScreen: Component {
        MacPairingOutcomeScreen { pairing: views.pairing }
    }
    readonly property Component pairedMoment: Component {
        MacPairedMoment {
            title: views.windowState.pairedMomentTitle
            subtitle: views.windowState.pairedMomentSubtitle
            onFinished: {
                views.windowState.selectPage("Home")
                views.pairing.done()
            }
        }
    }
    readonly property Component requestSheet: Component {
        PairingRequestSheet { pairing: views.pairing }
    }
    readonly property Component confirmation: Component {
        PairingConfirmationDialog { pairing: views.pairing }
    }
    readonly property var screens: ({ "pairingCode": codeScreen, "pairingOutcome": outcomeScreen, "pairedMoment": pairedMoment })
    readonly property var dialogs: ({ "pairingRequest": requestSheet, "turnOffAnywhere": confirmation, "forgetIPhone": confirmation })
}
