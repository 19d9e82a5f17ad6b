import QtQuick
import QtQuick.Window
import MacTavrin.Ui

// The host's one main window, "main".
Window {
    id: window
    required property WindowState windowState
    objectName: "main"
    title: "Tavrin"
    width: 1200
    height: 780
    minimumWidth: windowState.minimumWidth
    minimumHeight: windowState.minimumHeight
    color: Theme.color.macWindowBackground

    WindowContent {
        anchors.fill: parent
        windowState: window.windowState
    }
}
