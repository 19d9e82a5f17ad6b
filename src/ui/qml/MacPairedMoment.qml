import QtQuick
import MacTavrin.Ui

// The short celebration after a phone paired; it reports itself finished
// after its time, and never once it has left the screen.
Rectangle {
    id: moment
    required property string title
    required property string subtitle
    signal finished()
    objectName: "pairedMoment"
    color: Theme.color.macWindowBackground

    property alias timeSource: success.timeSource
    PairSuccessView {
        id: success
        anchors.fill: parent
        platform: "mac"
        title: moment.title
        subtitle: moment.subtitle
    }
    Timer {
        interval: Theme.pairedMomentMs
        running: true
        onTriggered: moment.finished()
    }
}
