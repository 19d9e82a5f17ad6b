import QtQuick
import MacTavrin.Ui

// A text as a QR code on a white square, the app icon on a white plate in
// its centre; the square takes the smaller side offered.
Item {
    id: qr
    property string payload
    property real clipRadius: 0
    readonly property real side: Math.min(width, height)
    MacQRCodeSquare {
        anchors.centerIn: parent
        width: qr.side
        height: qr.side
        payload: qr.payload
        clipRadius: qr.clipRadius
    }
    MacAppIcon {
        anchors.centerIn: parent
        size: 144 * qr.side / 600
    }
}
