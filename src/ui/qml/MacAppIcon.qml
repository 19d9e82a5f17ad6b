import QtQuick
import MacTavrin.Ui

// The application's icon: the mascot on its blue tile.
Image {
    property real size: 64
    width: size
    height: size
    sourceSize: Qt.size(size * 2, size * 2)
    source: "qrc:/MacTavrin/Ui/icons/BrandAppIcon.svg"
    smooth: true
    Accessible.ignored: true
}
