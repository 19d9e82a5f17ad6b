import QtQuick
import MacTavrin.Ui

// The connection lane, redrawn on each display frame only while its
// timeline runs: never under reduce motion, nor once a settle is over.
ConnectionLaneStage {
    id: lane
    width: implicitWidth
    height: implicitHeight
    reduceMotion: Theme.reduceMotion
    Accessible.ignored: true
    FrameAnimation {
        running: lane.animating && lane.visible
        onTriggered: lane.tick()
    }
}
