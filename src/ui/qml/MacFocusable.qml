import QtQuick
import MacTavrin.Ui

// The keyboard's way into a control, laid over it: Tab and Shift+Tab stop
// here in the order the controls are laid out, the kit's ring shows which
// control has focus, and Space or Return presses it. Inside a dialog with a
// default button Return stays that button's (its Shortcut takes the key
// first), so Space is what presses the focused one there; a destructive
// button never answers Return at all.
Item {
    id: focusable
    // The control's corner radius, which the ring follows.
    property real radius: 8
    // False takes the control out of the Tab order (hidden or not live).
    property bool live: true
    // Rows that fill their group draw the ring inside their edge, where
    // the page's scrolling clip cannot cut it off.
    property bool inset: false
    // False leaves Return to the window: only Space presses the control.
    property bool answersReturn: true
    signal pressed()

    anchors.fill: parent
    activeFocusOnTab: live && parent.visible && parent.enabled
    Accessible.ignored: true
    onLiveChanged: if (!live && activeFocus) focus = false

    readonly property var ring: Theme.focusRing()
    Keys.onPressed: (event) => {
        const isReturn = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
        if (event.key !== Qt.Key_Space && !(isReturn && focusable.answersReturn)) return
        event.accepted = true
        if (!event.isAutoRepeat) focusable.pressed()
    }

    Rectangle {
        objectName: "focusRing"
        visible: focusable.activeFocus
        anchors.fill: parent
        anchors.margins: focusable.inset ? 0 : -(focusable.ring.outset + focusable.ring.width)
        radius: focusable.inset ? focusable.radius : focusable.radius + focusable.ring.outset + focusable.ring.width
        color: "transparent"
        border.color: focusable.ring.color
        border.width: focusable.ring.width
    }
}
