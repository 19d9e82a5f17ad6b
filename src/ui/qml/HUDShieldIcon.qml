import QtQuick
import MacTavrin.Ui

// The blue shield with a lock of a task waiting for approval.
Item {
    property real size: 20
    width: size
    height: size
    Accessible.ignored: true
    MacIcon {
        anchors.centerIn: parent
        name: "lock-shield-fill"
        size: parent.size * 0.95
        color: Qt.rgba(59 / 255, 130 / 255, 246 / 255, 1)
    }
}
