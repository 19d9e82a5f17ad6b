import QtQuick
import MacTavrin.Ui

Item {
    property string title
    property string trailing
    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(21, label.implicitHeight)
    Accessible.role: Accessible.Heading
    Accessible.name: title
    Text {
        id: label
        x: 4
        anchors.verticalCenter: parent.verticalCenter
        text: parent.title
        color: Theme.color.macTextHeader
        font: Theme.kitFont(13, Font.DemiBold)
    }
    Text {
        visible: parent.trailing.length > 0
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        text: parent.trailing
        color: Theme.color.macTextHeader
        font: Theme.kitFont(13, Font.DemiBold)
    }
}
