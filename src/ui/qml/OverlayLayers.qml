import QtQuick
import MacTavrin.Ui

// The modal layers over the signed-in layout, bottom to top: the account
// menu, the overlay's dialog, the subscription and checkout sheets, then
// the account-switched dialog or the update layer. Which shows is the
// window state's decision; what each draws is plugged in through `dialogs`
// by name ("pairingRequest", "turnOffAnywhere",
// "forgetIPhone", "manageSubscription", "checkoutSheets",
// "accountSwitched", "updateAvailable", "updateDownloading", "relaunch").
// A layer with nothing plugged in shows nothing, not even its scrim.
Item {
    id: layers
    required property WindowState windowState
    property var dialogs: ({})
    readonly property int motion: Theme.reduceMotion ? 0 : 200

    function plugged(name) { return name.length > 0 && dialogs[name] !== undefined }

    // The account menu: a catcher over the whole window closes it; no scrim.
    FocusScope {
        id: menuLayer
        anchors.fill: parent
        objectName: "accountMenuLayer"
        visible: layers.windowState.accountMenu
        MacFocusTrap { scope: menuLayer; active: menuLayer.visible }
        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.001)
            MouseArea { anchors.fill: parent; onClicked: layers.windowState.closeAccountMenu() }
        }
        Loader {
            x: 149
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 49
            active: parent.visible
            sourceComponent: MacAccountMenu {
                objectName: "accountMenu"
                // The window's review pairing state, where the host gives one.
                readonly property var review: typeof reviewPairing !== "undefined" ? reviewPairing : null
                reviewCommandShown: review !== null && review.commandShown
                onSignOutChosen: layers.windowState.accountPages.signOut()
                onReviewPairingChosen: {
                    layers.windowState.closeAccountMenu()
                    review.chooseCommand()
                }
            }
        }
        // A Shortcut has no parent item: the layer by its id, so the key is
        // taken only while the menu shows.
        Shortcut {
            sequence: "Escape"
            enabled: menuLayer.visible
            onActivated: layers.windowState.closeAccountMenu()
        }
    }

    Repeater {
        // Bottom to top; several may show at once, the upper covering the lower.
        model: [
            { name: layers.windowState.dialog },
            { name: layers.windowState.manageSubscription ? "manageSubscription" : "" },
            { name: layers.windowState.checkoutSheets ? "checkoutSheets" : "" },
            { name: layers.windowState.topLayer }
        ]
        FocusScope {
            id: layer
            objectName: "layer-" + modelData.name
            anchors.fill: layers
            readonly property bool shown: layers.plugged(modelData.name)
            // Modal: the keyboard stays on the layer while it shows.
            MacFocusTrap { scope: layer; active: layer.shown }
            opacity: shown ? 1 : 0
            visible: opacity > 0
            Behavior on opacity {
                NumberAnimation { duration: layers.motion; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
            }
            Scrim { anchors.fill: parent }
            Item {
                // Centred over the page area while the sidebar shows.
                x: layers.windowState.contentLeadingInset
                width: parent.width - x
                height: parent.height
                Loader {
                    anchors.centerIn: parent
                    active: layer.shown
                    sourceComponent: active ? layers.dialogs[modelData.name] : null
                }
            }
        }
    }
}
