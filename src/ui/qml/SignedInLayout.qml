import QtQuick
import MacTavrin.Ui

// The sidebar beside the page area.
Item {
    id: layout
    required property WindowState windowState
    Sidebar {
        id: sidebar
        width: 232
        height: parent.height
        windowState: layout.windowState
    }
    PageArea {
        x: 232
        width: parent.width - 232
        height: parent.height
        windowState: layout.windowState
    }
}
