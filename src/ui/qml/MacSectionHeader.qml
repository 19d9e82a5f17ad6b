import QtQuick
import MacTavrin.Ui

Item {
    property string title
    property real inset: 0
    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(21, label.implicitHeight)
    Accessible.role: Accessible.Heading
    Accessible.name: title
    Text {
        id: label
        x: 4
        width: parent.width - 20
        anchors.verticalCenter: parent.verticalCenter
        text: parent.title
        color: Theme.color.macTextHeader
        font: Theme.kitFont(13, Font.DemiBold)
    }
}
