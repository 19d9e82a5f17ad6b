import QtQuick
import MacTavrin.Ui

// The compact plan line under the account's name: a gold crown before a
// paid plan's name.
Row {
    id: line
    property string name
    property string planID
    property bool paid: false
    spacing: 4
    height: Math.max(13, implicitHeight)
    Accessible.role: Accessible.StaticText
    Accessible.name: "Plan: " + name
    MacIcon {
        objectName: "planLineCrown"
        visible: line.paid
        anchors.verticalCenter: parent.verticalCenter
        name: "crown-fill"
        size: 10
        color: Qt.rgba(252 / 255, 211 / 255, 77 / 255, 1)
    }
    Text {
        objectName: "planLineName"
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, line.width - (line.paid ? 14 : 0))
        text: line.name
        textFormat: Text.PlainText
        color: Qt.rgba(1, 1, 1, 0.88)
        font: Theme.kitFont(12, Font.Medium)
        maximumLineCount: 1
        elide: Text.ElideRight
        Accessible.ignored: true
    }
}
