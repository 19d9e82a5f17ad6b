import QtQuick
import MacTavrin.Ui

// The "i" button: 15 x 15 in the layout, a 44 x 44 hit area around it;
// its icon anchors the topic's card.
Item {
    id: button
    required property InfoPresenter presenter
    required property string topic
    property color color: Theme.color.brandLink
    width: 15
    height: 15
    Accessible.role: Accessible.Button
    Accessible.name: presenter ? presenter.buttonLabel(topic) : ""
    Accessible.selectable: true
    Accessible.selected: presenter !== null && presenter.open === topic
    Accessible.onPressAction: if (presenter) presenter.toggle(topic)

    MacIcon {
        id: icon
        objectName: "infoIcon-" + button.topic
        anchors.fill: parent
        name: "info-circle-fill"
        size: 15
        color: button.color
    }
    MouseArea {
        objectName: "infoButton-" + button.topic
        anchors.centerIn: parent
        width: 44
        height: 44
        onPressedChanged: icon.opacity = pressed ? 0.75 : 1
        onClicked: if (button.presenter) button.presenter.toggle(button.topic)
    }
    MacFocusable { radius: width / 2; onPressed: if (button.presenter) button.presenter.toggle(button.topic) }
    Component.onCompleted: if (presenter) presenter.registerAnchor(topic, icon)
    Component.onDestruction: if (presenter) presenter.unregisterAnchor(topic, icon)
}
