import QtQuick
import MacTavrin.Ui

// The logo lockup: the mascot beside the white wordmark, regular or
// compact, still, idle, in a mood or with its welcome intro.
Item {
    id: lockup
    property real lockupWidth: 118
    property bool compact: false
    // "none", "idle", "welcomeIntro", "unlock" or "lookDown".
    property string motion: "none"
    // A sheet, a layer or a full-window screen lies over it: it holds its pose.
    property bool covered: false
    // Set to show a fixed pose (the gallery); otherwise the motion's.
    property var fixedPose: null
    property var pose: fixedPose ? fixedPose : BrandVisuals.lockupRest()
    readonly property var layout: BrandVisuals.lockupLayout(lockupWidth, compact, pose)

    width: lockupWidth
    height: layout.height
    Accessible.role: Accessible.StaticText
    Accessible.name: "Tavrin"

    BrandLockupMotion {
        id: state
        objectName: "lockupMotion"
        motion: lockup.motion
        reduceMotion: Theme.reduceMotion
    }
    Component.onCompleted: state.restart()
    // On the decoration's clock, so that a blink draws in the frame of the
    // glow beside it; between blinks the pose stands and nothing is drawn.
    DecorationTicker {
        objectName: "lockupTicker"
        running: !lockup.fixedPose && state.animates && Qt.application.state === Qt.ApplicationActive
        covered: lockup.covered
        onTicked: {
            const next = state.changedPose()
            if (next !== undefined) lockup.pose = next
        }
    }
    Connections {
        target: state
        function onChanged() { if (!lockup.fixedPose) lockup.pose = state.pose() }
    }

    Item {
        id: card
        width: lockup.width
        height: lockup.height
        opacity: lockup.layout.cardOpacity
        scale: lockup.layout.cardScale
        transform: Translate { y: lockup.layout.cardOffsetY }
        Accessible.ignored: true

        B2Mark {
            x: lockup.layout.mark.x
            y: lockup.layout.mark.y
            size: lockup.layout.mark.width
            pose: lockup.layout.markPose
        }
        Item {
            objectName: "wordmarkWindow"
            x: lockup.layout.wordmarkMask.x
            y: lockup.layout.wordmarkMask.y
            width: lockup.layout.wordmarkMask.width
            height: lockup.layout.wordmarkMask.height
            clip: true
            BrandWordmark {
                objectName: "wordmark"
                x: lockup.layout.wordmark.x - parent.x
                y: lockup.layout.wordmark.y - parent.y
                width: lockup.layout.wordmark.width
                height: lockup.layout.wordmark.height
                color: "white"
                Accessible.ignored: true
            }
        }
    }
}
