import QtQuick
import MacTavrin.Ui

// The launch cover over the whole window while it starts; it never takes
// input, and gives way once the content is ready.
Rectangle {
    id: cover
    property bool ready: false
    // Seconds since the cover appeared, and when the content became ready.
    property real elapsed: 0
    property real readyAt: -1
    property bool manualClock: false
    color: Qt.rgba(27 / 255, 30 / 255, 44 / 255, 1)
    opacity: Theme.launchCoverOpacity(elapsed, readyAt)
    visible: opacity > 0
    Accessible.ignored: true

    function noteReady() { if (ready && readyAt < 0) readyAt = elapsed }
    onReadyChanged: noteReady()
    Component.onCompleted: noteReady()

    BrandLockup {
        anchors.centerIn: parent
        lockupWidth: 118
    }
    NumberAnimation on elapsed {
        running: !cover.manualClock && cover.visible
        from: 0
        to: 60
        duration: 60000
    }
}
