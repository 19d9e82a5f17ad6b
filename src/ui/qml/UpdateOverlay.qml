import QtQuick
import MacTavrin.Ui

// The update sheets and the relaunch dialog over the window, from the
// updater's state (the context's `updates`); a dimmed backdrop whose taps
// do nothing.
FocusScope {
    id: overlay
    readonly property var source: typeof updates !== "undefined" ? updates : null
    readonly property string shown: source === null ? ""
                                  : source.relaunchShown ? "relaunch"
                                  : source.sheetKind
    // Modal: the keyboard stays on the sheet while it shows.
    MacFocusTrap { scope: overlay; active: overlay.shown.length > 0 }
    visible: opacity > 0
    opacity: shown.length > 0 ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: Theme.reduceMotion ? 0 : 200 } }

    Scrim { anchors.fill: parent }
    MouseArea { anchors.fill: parent; enabled: overlay.shown.length > 0 }
    Loader {
        anchors.centerIn: parent
        sourceComponent: overlay.shown === "available" ? available
                       : overlay.shown === "downloading" ? downloading
                       : overlay.shown === "relaunch" ? relaunch : null
    }
    Component {
        id: available
        MacUpdateAvailableSheet {
            info: overlay.source.sheet
            onLater: overlay.source.act("later")
            onInstall: overlay.source.act("installFromSheet")
        }
    }
    Component {
        id: downloading
        MacUpdateDownloadingSheet {
            info: overlay.source.sheet
            onCancel: overlay.source.act("cancel")
        }
    }
    Component {
        id: relaunch
        MacRelaunchDialog {
            info: overlay.source.relaunch
            onWaitForTask: overlay.source.act("wait")
            onStopAndRelaunch: overlay.source.act("stopAndRelaunch")
        }
    }
}
