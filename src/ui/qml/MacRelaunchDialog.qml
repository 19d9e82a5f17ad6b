import QtQuick
import MacTavrin.Ui

// Whether to stop the agent's task to install now. Return and Escape both
// keep the task; only a click on the destructive button stops it.
MacDialog {
    id: dialog
    // UpdateViewState.relaunch
    property var info: ({})
    signal waitForTask()
    signal stopAndRelaunch()

    title: info.title || ""
    dialogWidth: 420
    MacDialogText { objectName: "relaunchMessage"; text: dialog.info.message || "" }
    actions: [
        MacButton { objectName: "stopButton"; title: "Stop Task and Relaunch"; style: "destructive"; size: "dialog"; onClicked: dialog.stopAndRelaunch() },
        MacButton { title: "Wait for Task"; style: "primary"; size: "dialog"; keyRole: "default"; onClicked: dialog.waitForTask() }
    ]
    Shortcut {
        sequence: "Escape"
        enabled: dialog.visible
        onActivated: dialog.waitForTask()
    }
}
