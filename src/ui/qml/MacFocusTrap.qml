import QtQuick
import MacTavrin.Ui

// Keeps the keyboard inside a modal layer while it shows: the layer takes
// the focus when it appears, and Tab and Shift+Tab go round the layer's own
// controls instead of reaching the window beneath. The layer is a
// FocusScope that hands its Tab keys here:
//   Keys.onPressed: (event) => { event.accepted = trap.takes(event) }
QtObject {
    id: trap
    property Item scope: null
    property bool active: false

    onActiveChanged: if (active && scope) scope.forceActiveFocus()

    function inside(item) {
        for (let at = item; at; at = at.parent)
            if (at === scope) return true
        return false
    }
    function takes(event) {
        if (!active || !scope) return false
        const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
        if (event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab) return false
        const from = scope.Window.activeFocusItem || scope
        let next = from
        for (let i = 0; i < 500; ++i) {
            next = next.nextItemInFocusChain(forward)
            if (!next || next === from) break
            if (inside(next) && next !== scope) {
                next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                break
            }
        }
        return true
    }
}
