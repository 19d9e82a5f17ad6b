import QtQuick
import MacTavrin.Ui

// A text as a QR code on a white square, the app icon on a white plate in
// its centre; the square takes the smaller side offered, and the plate and
// icon keep to the modules the code can lose.
Item {
    id: qr
    property string payload
    property real clipRadius: 0
    readonly property real side: Math.min(width, height)
    MacQRCodeSquare {
        id: square
        anchors.centerIn: parent
        width: qr.side
        height: qr.side
        payload: qr.payload
        clipRadius: qr.clipRadius
    }
    MacAppIcon {
        x: square.x + square.iconRect.x
        y: square.y + square.iconRect.y
        size: square.iconRect.width
        visible: size > 0
    }
}
