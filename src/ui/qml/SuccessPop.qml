import QtQuick
import MacTavrin.Ui

// Pops its item (shrink, overshoot, settle) when `success` rises; never on
// first show and never under reduce motion. Apply as a transform.
Scale {
    id: pop
    property bool success: false
    property Item target: null
    // Pops played so far; each new one replays the timeline.
    property int pops: 0
    // Seconds into the current pop; the timeline lives in C++.
    property real elapsed: Theme.popDuration
    property bool shown: false
    property bool last: false

    origin.x: target ? target.width / 2 : 0
    origin.y: target ? target.height / 2 : 0
    xScale: Theme.popScale(elapsed)
    yScale: xScale

    property NumberAnimation clock: NumberAnimation {
        target: pop
        property: "elapsed"
        from: 0
        to: Theme.popDuration
        duration: Theme.popDuration * 1000
    }
    Component.onCompleted: { last = success; shown = true }
    onSuccessChanged: {
        if (shown && Theme.popOnChange(last, success)) {
            pops += 1
            clock.restart()
        }
        last = success
    }
}
