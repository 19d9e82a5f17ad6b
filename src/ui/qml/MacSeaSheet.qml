import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// The state sheets' container: the content at a fixed width over a deep
// blue gradient, rounded and shadowed.
Item {
    id: sheet
    property real sheetWidth: 400
    default property alias body: holder.data
    width: sheetWidth
    height: holder.childrenRect.height
    Accessible.role: Accessible.Dialog
    Rectangle {
        anchors.fill: parent
        radius: 22
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(30 / 255, 58 / 255, 110 / 255, 1) }
            GradientStop { position: 1; color: Qt.rgba(15 / 255, 23 / 255, 41 / 255, 1) }
        }
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.1)
        layer.enabled: true
        layer.effect: DropShadow { color: Qt.rgba(0, 0, 0, 0.5); radius: 25; samples: 51; verticalOffset: 20; transparentBorder: true }
    }
    Item { id: holder; width: parent.width }
}
