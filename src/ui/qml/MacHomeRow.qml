import QtQuick
import MacTavrin.Ui

// The standard settings row: leading icon, title and subtitle, trailing view.
Item {
    id: row
    property string title
    property color titleColor: "white"
    property string subtitle
    property color subtitleColor: Theme.color.macTextSecondary
    property Component leading: null
    property Component trailing: null
    // A row that acts when tapped also takes the keyboard's focus.
    property bool pressable: false
    signal tapped()
    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(52, texts.implicitHeight + 24)
    Accessible.role: Accessible.Row
    Accessible.name: subtitle.length ? title + ", " + subtitle : title

    Loader {
        id: leadingView
        x: 16
        width: 20
        height: 20
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: row.leading
    }
    Column {
        id: texts
        x: 16 + 20 + 14
        width: Math.max(0, trailingView.x - 8 - x)
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            width: parent.width
            text: row.title
            Accessible.ignored: true
            color: row.titleColor
            font: Theme.kitFont(13, Font.Normal)
            elide: Text.ElideRight
        }
        Text {
            visible: row.subtitle.length > 0
            width: parent.width
            text: row.subtitle
            Accessible.ignored: true
            color: row.subtitleColor
            font: Theme.kitFont(12, Font.Normal)
            wrapMode: Text.Wrap
        }
    }
    Loader {
        id: trailingView
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: row.trailing
    }
    MouseArea {
        anchors.fill: parent
        z: -1
        onClicked: row.tapped()
    }
    MacFocusable { inset: true; live: row.pressable; onPressed: row.tapped() }
}
