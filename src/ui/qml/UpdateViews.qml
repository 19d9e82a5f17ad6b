import QtQuick
import MacTavrin.Ui

// The update sheets and the relaunch question, by the names of the window's
// top layer; the window state decides which shows, the updater's state
// (`source`) what each says.
QtObject {
    id: views
    property UpdateViewState source: null
    readonly property Component available: Component {
        MacUpdateAvailableSheet {
            info: views.source.sheet
            onLater: views.source.act("later")
            onInstall: views.source.act("installFromSheet")
        }
    }
    readonly property Component downloading: Component {
        MacUpdateDownloadingSheet {
            info: views.source.sheet
            onCancel: views.source.act("cancel")
        }
    }
    readonly property Component relaunch: Component {
        MacRelaunchDialog {
            info: views.source.relaunch
            onWaitForTask: views.source.act("wait")
            onStopAndRelaunch: views.source.act("stopAndRelaunch")
        }
    }
    readonly property var dialogs: ({ "updateAvailable": available, "updateDownloading": downloading, "relaunch": relaunch })
}
