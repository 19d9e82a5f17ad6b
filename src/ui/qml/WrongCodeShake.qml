import QtQuick
import MacTavrin.Ui

// Shakes its item sideways each time `trigger` changes; under reduce motion
// the timeline runs but moves nothing. Apply as a transform.
Translate {
    id: shake
    property int trigger: 0
    property real elapsed: Theme.shakeDuration
    x: Theme.reduceMotion ? 0 : Theme.shakeOffset(elapsed)
    y: 0
    property NumberAnimation clock: NumberAnimation {
        target: shake
        property: "elapsed"
        from: 0
        to: Theme.shakeDuration
        duration: Theme.shakeDuration * 1000
    }
    onTriggerChanged: clock.restart()
}
