import QtQuick
import MacTavrin.Ui

// The update sheets and the relaunch question, by the names of the window's
// top layer; the window state decides which shows, the updater's state
// (`updates`) what each says.
QtObject {
    id: views
    property UpdateViewState updates: null
    readonly property Component available: Component {
        MacUpdateAvailableSheet {
            info: views.updates.sheet
            onLater: views.updates.act("later")
            onInstall: views.updates.act("installFromSheet")
        }
    }
    readonly property Component downloading: Component {
        MacUpdateDownloadingSheet {
            info: views.updates.sheet
            onCancel: views.updates.act("cancel")
        }
    }
    readonly property Component relaunch: Component {
        MacRelaunchDialog {
            info: views.updates.relaunch
            onWaitForTask: views.updates.act("wait")
            onStopAndRelaunch: views.updates.act("stopAndRelaunch")
        }
    }
    readonly property var dialogs: ({ "updateAvailable": available, "updateDownloading": downloading, "relaunch": relaunch })
}
