import QtQuick
import MacTavrin.Ui

// A page: a scrolling column at most 860 wide, centred, with the title, an
// optional subtitle and the content; insets from the page's own width.
Item {
    id: scaffold
    property string title
    property string subtitle
    property real subtitleSize: 14
    property color subtitleColor: Theme.color.macTextSecondary
    property real titleGap: 24
    property bool brandTitle: false
    property bool fullScreen: false
    default property alias content: column.data
    readonly property var insets: Theme.scaffoldInsets(width, fullScreen)

    // No fill of its own: the window's background lies under every page, and
    // a software rasteriser pays for each covering fill on every frame.

    Flickable {
        id: flick
        objectName: "scaffoldFlickable"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: stack.height + scaffold.insets.top + scaffold.insets.bottom
        boundsBehavior: Flickable.StopAtBounds
        // No scroll indicators on either axis.
        Column {
            id: stack
            objectName: "scaffoldColumn"
            x: scaffold.insets.columnX
            y: scaffold.insets.top
            width: scaffold.insets.columnWidth
            spacing: 0
            Item {
                width: parent.width
                height: Math.max(31, titleText.implicitHeight)
                Text {
                    id: titleText
                    anchors.verticalCenter: parent.verticalCenter
                    text: scaffold.title
                    color: "white"
                    font: Theme.kitFont(20, Font.DemiBold)
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }
            Item { width: 1; height: 8; visible: scaffold.subtitle.length > 0 }
            Text {
                visible: scaffold.subtitle.length > 0
                width: parent.width
                text: scaffold.subtitle
                color: scaffold.subtitleColor
                font: Theme.kitFont(scaffold.subtitleSize, Font.Normal)
                wrapMode: Text.Wrap
                lineHeightMode: Text.FixedHeight
                lineHeight: fontInfo.pixelSize * 1.2 + 2
            }
            Item { width: 1; height: scaffold.titleGap }
            Column {
                id: column
                width: parent.width
            }
        }
    }
}
