import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// The plan card's place while the plan loads.
Item {
    width: parent ? parent.width : 600
    height: 94
    Accessible.role: Accessible.StaticText
    Accessible.name: "Loading your plan"
    // The glow, clipped to the card's rounded shape.
    Item {
        id: rounded
        anchors.fill: parent
        layer.enabled: true
        layer.effect: OpacityMask { maskSource: Rectangle { width: rounded.width; height: rounded.height; radius: 16 } }
        MacPlanGlow { anchors.fill: parent }
    }
    Rectangle { x: 20; y: 22; width: 180; height: 12; radius: 6; color: Qt.rgba(1, 1, 1, 0.18) }
    Rectangle { x: 20; y: 48; width: 120; height: 12; radius: 6; color: Qt.rgba(1, 1, 1, 0.18) }
}
