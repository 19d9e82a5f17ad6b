import QtQuick
import MacTavrin.Ui

// What the main window shows for the account state, the full-window
// pairing screens, the modal layers and the launch cover, in that order.
Item {
    id: content
    required property WindowState windowState
    // The screens and dialogs later parts plug in, by the window state's
    // names: "signIn", "setNewPassword", "pairingCode", "pairedMoment",
    // "pairingOutcome" (screens) and the dialog and layer names of OverlayLayers.
    property var screens: ({})
    property var dialogs: ({})
    property alias cover: launchCover
    readonly property int overlayMotion: Theme.reduceMotion ? 0 : 200
    // A change of signing out animates over 0.3 s, one of the overlay over 0.2 s.
    property bool wasSignedOut: windowState.root === "signIn"
    readonly property int rootMotion: Theme.reduceMotion ? 0 : (wasSignedOut !== (windowState.root === "signIn") ? 300 : 200)
    Connections {
        target: content.windowState
        function onChanged() { Qt.callLater(function() { content.wasSignedOut = content.windowState.root === "signIn" }) }
    }

    // Off where the window itself clears to that colour: a software
    // rasteriser pays for every covering fill again on each frame.
    property bool drawsBackground: true
    Rectangle { anchors.fill: parent; color: Theme.color.macWindowBackground; visible: content.drawsBackground }

    SignedInLayout {
        id: layout
        anchors.fill: parent
        windowState: content.windowState
        // Roots cross-fade: 0.2 s with the overlay, 0.3 s with signing out.
        opacity: content.windowState.root === "layout" ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: content.rootMotion; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] } }
        enabled: !content.windowState.layoutDisabled
        Accessible.ignored: content.windowState.layoutDisabled
    }

    // Every other root: sign-in, the set-new-password screen and the
    // full-window pairing screens; the restore blank is the background.
    Loader {
        id: screen
        anchors.fill: parent
        readonly property string name: content.windowState.root
        active: name !== "layout" && name !== "restoring" && content.screens[name] !== undefined
        sourceComponent: active ? content.screens[name] : null
        enabled: !(name === "signIn" && content.windowState.signInDisabled)
        opacity: active ? (enabled ? 1 : 0.5) : 0
        Behavior on opacity { NumberAnimation { duration: content.rootMotion; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] } }
        Accessible.ignored: !enabled
    }

    // The info cards over the sidebar and page, under the modal layers.
    InfoPopoverLayer {
        objectName: "infoLayer"
        anchors.fill: parent
        visible: content.windowState.root === "layout"
        presenter: content.windowState.info
    }

    OverlayLayers {
        anchors.fill: parent
        windowState: content.windowState
        dialogs: content.dialogs
    }

    // Stop Task: Control-"." stands for Command-"." here.
    Shortcut {
        sequence: "Ctrl+."
        enabled: content.windowState.canStopTask
        onActivated: content.windowState.stopTask()
    }

    LaunchCover {
        id: launchCover
        objectName: "launchCover"
        anchors.fill: parent
        ready: content.windowState.launchReady
    }
}
