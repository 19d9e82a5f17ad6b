import QtQuick
import Qt5Compat.GraphicalEffects
import MacTavrin.Ui

// The plan's feature lines, coming in one after the other.
Column {
    id: benefits
    property var lines: []
    property bool shown: true
    spacing: 12
    Accessible.role: Accessible.StaticText
    Accessible.name: lines.map(l => l.text).join(", ")
    Repeater {
        model: benefits.lines
        Row {
            spacing: 12
            opacity: benefits.shown ? 1 : 0
            Behavior on opacity { SequentialAnimation {
                PauseAnimation { duration: Theme.reduceMotion ? 0 : 500 + 150 * index }
                NumberAnimation { duration: 400; easing.type: Easing.OutQuad }
            } }
            Image {
                objectName: "benefitPicture"
                anchors.verticalCenter: parent.verticalCenter
                width: 22
                height: 22
                source: "qrc:/MacTavrin/Ui/icons/" + modelData.image + ".svg"
                sourceSize: Qt.size(44, 44)
                fillMode: Image.PreserveAspectFit
                smooth: true
                Accessible.ignored: true
                layer.enabled: true
                layer.effect: DropShadow { color: Qt.rgba(59 / 255, 130 / 255, 246 / 255, 0.5); radius: 4; samples: 9; verticalOffset: 2; transparentBorder: true }
            }
            Text { anchors.verticalCenter: parent.verticalCenter; text: modelData.text; color: "white"; font: Theme.kitFont(15, Font.DemiBold); Accessible.ignored: true }
        }
    }
}
