import QtQuick
import MacTavrin.Ui

// The short celebration after a phone paired; it reports itself finished
// after three seconds, and never once it has left the screen.
Rectangle {
    id: moment
    required property string iPhoneName
    required property bool connected
    signal finished()
    objectName: "pairedMoment"
    color: Theme.color.macWindowBackground

    Column {
        anchors.centerIn: parent
        spacing: 14
        MacIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "iphone"; size: 44 }
        Text {
            objectName: "pairedMomentTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: moment.iPhoneName + " is paired"
            color: "white"
            font: Theme.kitFont(20, Font.DemiBold)
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: moment.connected ? "Connected" : "Paired"
            color: Theme.color.macTextSecondary
            font: Theme.kitFont(13, Font.Normal)
        }
    }
    Timer {
        interval: 3000
        running: true
        onTriggered: moment.finished()
    }
}
