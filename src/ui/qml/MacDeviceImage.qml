import QtQuick
import MacTavrin.Ui

// The device pictures "MacDeviceMacBook" and "MacDeviceIPhone", fitted into
// their frame with their aspect ratio kept. The artwork is rasterised at the
// drawn size so the thin bezels stay sharp at every scale.
Item {
    id: device
    property string kind: "iphone"   // "iphone" or "macbook"
    readonly property real aspect: kind === "macbook" ? 80 / 50 : 31.8 / 62
    readonly property real drawWidth: Math.min(width, height * aspect)
    readonly property real drawHeight: drawWidth / aspect
    Accessible.ignored: true
    Image {
        anchors.centerIn: parent
        width: device.drawWidth
        height: device.drawHeight
        source: device.kind === "macbook" ? "qrc:/MacTavrin/Ui/icons/MacDeviceMacBook.svg"
                                          : "qrc:/MacTavrin/Ui/icons/MacDeviceIPhone.svg"
        sourceSize: Qt.size(Math.max(1, Math.ceil(width * Screen.devicePixelRatio)),
                            Math.max(1, Math.ceil(height * Screen.devicePixelRatio)))
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: false
        asynchronous: false
    }
}
