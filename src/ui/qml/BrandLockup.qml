import QtQuick
import MacTavrin.Ui

// Stands in for the brand lockup until the brand visuals exist: the
// wordmark at the lockup's width.
Item {
    property real lockupWidth: 118
    width: lockupWidth
    height: 32
    Accessible.ignored: true
    Row {
        spacing: 8
        anchors.verticalCenter: parent.verticalCenter
        MacAppIcon { size: 28 }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Tavrin"
            color: "white"
            font: Theme.brandFont(2, 20)
        }
    }
}
