import QtQuick
import MacTavrin.Ui

// "Offline", with the time of the last refresh when there was one.
Row {
    property string text
    spacing: 6
    leftPadding: 4
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    MacIcon { anchors.verticalCenter: parent.verticalCenter; name: "wifi-slash"; size: 13; color: Qt.rgba(1, 1, 1, 0.8) }
    Text { anchors.verticalCenter: parent.verticalCenter; text: parent.text; color: Qt.rgba(1, 1, 1, 0.8); font: Theme.kitFont(12, Font.Normal); Accessible.ignored: true }
}
