import QtQuick
import MacTavrin.Ui

Text {
    width: parent ? parent.width : implicitWidth
    color: Theme.color.macTextSecondary
    font: Theme.kitFont(13, Font.Normal)
    wrapMode: Text.Wrap
    lineHeightMode: Text.FixedHeight
    lineHeight: fontInfo.pixelSize * 1.2 + 3
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
