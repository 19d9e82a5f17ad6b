import QtQuick
import MacTavrin.Ui

// The connection lane, redrawn on each display frame only while its
// timeline runs and it is on screen (`covered`: a layer lies over it):
// never under reduce motion, nor once a settle is over; on a software
// rasteriser at a lower rate.
ConnectionLaneStage {
    id: lane
    width: implicitWidth
    height: implicitHeight
    reduceMotion: Theme.reduceMotion
    Accessible.ignored: true
    property bool covered: false
    DecorationTicker {
        objectName: "laneTicker"
        running: lane.animating
        covered: lane.covered
        onTicked: lane.tick()
    }
}
