import QtQuick
import MacTavrin.Ui

// One capsule tab per plan; the selected one on the blue gradient.
Rectangle {
    id: tabs
    property var plans: []
    width: row.width + 8
    height: 38
    radius: height / 2
    color: Qt.rgba(15 / 255, 23 / 255, 41 / 255, 0.55)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.08)
    Row {
        id: row
        x: 4
        y: 4
        Repeater {
            model: tabs.plans
            Item {
                width: label.implicitWidth + 36
                height: 30
                Accessible.role: Accessible.PageTab
                Accessible.name: "Plan, " + modelData.planName
                Accessible.selected: modelData.selected === true
                Accessible.onPressAction: PlanBillingState.selectPlan(modelData.plan)
                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    visible: modelData.selected === true
                    gradient: Gradient {
                        GradientStop { position: 0; color: Qt.rgba(59 / 255, 130 / 255, 246 / 255, 1) }
                        GradientStop { position: 1; color: Qt.rgba(37 / 255, 99 / 255, 235 / 255, 1) }
                    }
                }
                Text {
                    id: label
                    anchors.centerIn: parent
                    text: modelData.planName
                    color: Qt.rgba(1, 1, 1, modelData.selected === true ? 1 : 0.8)
                    font: Theme.kitFont(14, Font.DemiBold)
                    Accessible.ignored: true
                }
                MouseArea { anchors.fill: parent; onClicked: PlanBillingState.selectPlan(modelData.plan) }
                MacFocusable { radius: height / 2; onPressed: PlanBillingState.selectPlan(modelData.plan) }
            }
        }
    }
}
