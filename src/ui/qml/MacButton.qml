import QtQuick
import MacTavrin.Ui

// The kit's push button: fixed width, filling (Infinity) or as wide as its
// label; the whole frame is the hit area and each click runs once.
Item {
    id: button
    property string title
    property string style: "primary"
    property string size: "large"
    // NaN: as wide as the label; Infinity: the width offered.
    property real fixedWidth: NaN
    property var textColor: null
    property bool chevron: false
    // A dialog's cancelling button carries Escape ("cancel"), a
    // non-destructive confirming one Return ("default"); others none.
    property string keyRole: ""
    signal clicked()

    readonly property var metrics: Theme.buttonMetrics(size)
    readonly property var look: Theme.buttonLook(style, textColor)
    readonly property bool pressed: area.pressed
    // The shiny primary press: 2 points lower and 1 % smaller while held.
    readonly property var shiny: BrandVisuals.shinyPress(look.primaryPress && area.pressed)
    property real pressShift: shiny.offsetY
    property real pressScale: shiny.scale
    Behavior on pressShift { NumberAnimation { duration: BrandVisuals.shinyPressSeconds() * 1000 } }
    Behavior on pressScale { NumberAnimation { duration: BrandVisuals.shinyPressSeconds() * 1000 } }
    transform: [
        Scale { origin.x: button.width / 2; origin.y: button.height / 2; xScale: button.pressScale; yScale: button.pressScale },
        Translate { y: button.pressShift }
    ]
    readonly property bool fills: !isNaN(fixedWidth) && !isFinite(fixedWidth) && fixedWidth > 0

    implicitWidth: fills && parent ? parent.width
                                   : (isNaN(fixedWidth) ? label.implicitWidth + 2 * metrics.inset : fixedWidth)
    implicitHeight: metrics.height
    width: implicitWidth
    height: implicitHeight

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: button.clicked()

    ShinyPrimaryBackground {
        anchors.fill: parent
        visible: button.look.primaryPress
        pressed: area.pressed
    }
    Rectangle {
        anchors.fill: parent
        visible: !button.look.primaryPress
        radius: 8
        color: button.look.fill ? button.look.fill : "transparent"
    }
    Row {
        id: label
        anchors.centerIn: parent
        spacing: 6
        // Secondary, destructive and plain dim while held down.
        opacity: !button.look.primaryPress && area.pressed ? 0.75 : 1
        Text {
            objectName: "buttonTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: button.title
            Accessible.ignored: true
            color: button.look.text
            font: Theme.kitFont(button.metrics.fontSize, Font.Medium)
            maximumLineCount: 1
        }
        MacIcon {
            visible: button.chevron
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron-right"
            size: 12
            color: "white"
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: button.clicked()
    }
    MacFocusable { live: button.enabled; answersReturn: Theme.focusedAnswersReturn(button.style); onPressed: button.clicked() }
    readonly property string dialogKey: Theme.dialogKey(style, keyRole)
    Shortcut {
        sequences: button.dialogKey === "cancel" ? ["Escape"] : ["Return", "Enter"]
        enabled: button.dialogKey.length > 0 && button.visible && button.enabled
        onActivated: button.clicked()
    }
}
