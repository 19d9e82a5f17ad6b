import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// The state sheets' container: the content at a fixed width over the sea,
// rounded, outlined and shadowed.
Item {
    id: sheet
    property real sheetWidth: 400
    default property alias body: holder.data
    width: sheetWidth
    height: holder.childrenRect.height
    Accessible.role: Accessible.Dialog
    // Casts the shadow; the sea covers it edge to edge.
    Rectangle {
        anchors.fill: parent
        radius: 22
        color: Theme.color.brandNight
        layer.enabled: true
        layer.effect: DropShadow { color: Qt.rgba(0, 0, 0, 0.5); radius: 25; samples: 51; verticalOffset: 20; transparentBorder: true }
    }
    Item {
        id: rounded
        anchors.fill: parent
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: Rectangle { width: rounded.width; height: rounded.height; radius: 22 }
        }
        SheetSea { anchors.fill: parent }
    }
    Rectangle { anchors.fill: parent; radius: 22; color: "transparent"; border.width: 1; border.color: Qt.rgba(1, 1, 1, 0.1) }
    Item { id: holder; width: parent.width }
}
