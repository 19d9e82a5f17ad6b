import QtQuick
import MacTavrin.Ui

// One turn every 2.8 s, standing still under reduce motion.
Item {
    width: 52
    height: 52
    Accessible.role: Accessible.Indicator
    Accessible.name: "Confirming"
    MacSpinner {
        anchors.centerIn: parent
        size: 48
        rotation: 0
        RotationAnimation on rotation {
            running: !Theme.reduceMotion
            from: 0; to: 360; duration: 2800
            loops: Animation.Infinite
        }
    }
}
