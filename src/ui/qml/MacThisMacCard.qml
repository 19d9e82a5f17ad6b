import QtQuick
import MacTavrin.Ui

// This Mac's name and whether it can take tasks now, on the gradient card.
MacGradientCard {
    id: card
    objectName: "thisMacCard"
    required property HomeState home
    cornerRadius: 22
    width: parent ? parent.width : 600
    height: Math.max(83, texts.implicitHeight + 40)
    Accessible.role: Accessible.Grouping
    Accessible.name: home.macName + ", " + home.macStatus.label

    MacDeviceImage {
        id: picture
        kind: "macbook"
        x: 20
        width: 62
        height: 39
        anchors.verticalCenter: parent.verticalCenter
    }
    Column {
        id: texts
        x: picture.x + picture.width + 16
        width: card.width - x - 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            width: parent.width
            text: card.home.macName
            color: "white"
            font: Theme.kitFont(15, Font.Medium)
            wrapMode: Text.Wrap
            Accessible.ignored: true
        }
        MacStatusView {
            objectName: "thisMacStatus"
            covered: card.covered
            label: card.home.macStatus.label
            tone: card.home.macStatus.tone
            size: 12
        }
    }
}
