import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// On/off switch bound to its owner's value: a click asks for the negation
// through `toggled`; `isOn` moves when the owner's value does.
Item {
    id: control
    property bool isOn: false
    property string label
    signal toggled(bool value)

    implicitWidth: 51
    implicitHeight: 31

    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: isOn
    Accessible.description: isOn ? "On" : "Off"
    Accessible.onToggleAction: area.flip()
    Accessible.onPressAction: area.flip()

    readonly property int motion: Theme.reduceMotion ? 0 : 150

    Rectangle {
        id: track
        anchors.fill: parent
        radius: height / 2
        color: control.isOn ? Theme.color.macSwitchOn : Theme.color.macSwitchOff
        Behavior on color { ColorAnimation { duration: control.motion; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] } }
    }
    Rectangle {
        id: knob
        objectName: "knob"
        width: 27
        height: 27
        radius: 13.5
        y: 2
        x: control.isOn ? control.width - width - 2 : 2
        color: "white"
        layer.enabled: true
        layer.effect: DropShadow { color: Qt.rgba(0, 0, 0, 0.15); radius: 2; samples: 5; verticalOffset: 1; transparentBorder: true }
        Behavior on x { NumberAnimation { duration: control.motion; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] } }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        function flip() {
            control.isOn = !control.isOn
            control.toggled(control.isOn)
        }
        onClicked: flip()
    }
    MacFocusable { radius: height / 2; onPressed: area.flip() }
}
