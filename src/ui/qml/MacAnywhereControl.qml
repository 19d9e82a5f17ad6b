import QtQuick
import MacTavrin.Ui

// Anywhere Access's pill and switch. The switch follows the snapshot only:
// a click asks the adapter, and the knob moves with the next snapshot.
Row {
    id: control
    required property HomeState home
    spacing: 10
    MacStatusView {
        visible: !!control.home.anywherePill.label
        anchors.verticalCenter: parent.verticalCenter
        label: control.home.anywherePill.label || ""
        tone: control.home.anywherePill.tone || "neutral"
        size: 12
    }
    MacSwitch {
        id: toggle
        objectName: "anywhereSwitch"
        anchors.verticalCenter: parent.verticalCenter
        label: "Anywhere Access"
        isOn: control.home.anywhereOn
        enabled: !control.home.anywhereBusy
        opacity: control.home.anywhereBusy ? 0.5 : 1
        onToggled: (value) => {
            control.home.setAnywhere(value)
            isOn = Qt.binding(function() { return control.home.anywhereOn })
        }
    }
}
