import QtQuick
import MacTavrin.Ui

// One turn every 2.8 s, standing still under reduce motion.
Item {
    width: 52
    height: 52
    Accessible.role: Accessible.Indicator
    Accessible.name: "Confirming"
    Image {
        anchors.centerIn: parent
        width: 48
        height: 48
        source: "qrc:/MacTavrin/Ui/icons/b88-w2-spinner.svg"
        sourceSize: Qt.size(96, 96)
        smooth: true
        Accessible.ignored: true
        rotation: 0
        RotationAnimation on rotation {
            running: !Theme.reduceMotion
            from: 0; to: 360; duration: 2800
            loops: Animation.Infinite
        }
    }
}
