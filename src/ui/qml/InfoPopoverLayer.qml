import QtQuick
import QtQuick.Window
import MacTavrin.Ui

// The one layer over the window's sidebar and page that draws the open
// info card beside its button. While a card shows, an invisible catcher
// under it takes every click elsewhere and only closes the card.
Item {
    id: layer
    property InfoPresenter presenter: null
    property real cardHeight: 90
    readonly property string open: presenter ? presenter.open : ""
    readonly property Item anchorItem: {
        if (!presenter || open.length === 0) return null
        void presenter.anchorsVersion
        return presenter.anchorFor(open)
    }
    readonly property bool active: anchorItem !== null
    // The icon's bounds in the layer, read again after every frame while a
    // card shows, so the card follows its icon when the layout moves it.
    property rect anchorRect: Qt.rect(0, 0, 0, 0)
    function refresh() {
        if (!anchorItem) return
        const r = anchorItem.mapToItem(layer, 0, 0, anchorItem.width, anchorItem.height)
        if (r.x !== anchorRect.x || r.y !== anchorRect.y || r.width !== anchorRect.width || r.height !== anchorRect.height)
            anchorRect = r
    }
    onAnchorItemChanged: refresh()
    onWidthChanged: refresh()
    onHeightChanged: refresh()
    Connections {
        target: layer.Window.window
        enabled: layer.active
        function onFrameSwapped() { layer.refresh() }
    }
    readonly property var livePlace: active ? presenter.placement(anchorRect, width, height, cardHeight) : null
    // What the card keeps while it fades out.
    property var place: ({ x: 16, y: 16, caretX: 44, caretOnTop: true, originX: 0, originY: 0 })
    property string shownTopic: ""
    onLivePlaceChanged: if (livePlace) place = livePlace
    onOpenChanged: if (open.length) shownTopic = open
    readonly property int motion: Theme.reduceMotion || !presenter ? 0 : presenter.motion

    Rectangle {
        objectName: "infoClickCatcher"
        anchors.fill: parent
        visible: layer.active
        color: Qt.rgba(0, 0, 0, 0.001)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onClicked: layer.presenter.close()
            // Nothing beneath scrolls either while the card shows.
            onWheel: function(wheel) { wheel.accepted = true }
        }
    }

    MacInfoPopover {
        id: card
        objectName: "infoCard"
        x: layer.place.x
        y: layer.place.y
        title: layer.presenter ? layer.presenter.title(layer.shownTopic) : ""
        body: layer.presenter ? layer.presenter.body(layer.shownTopic) : ""
        caretX: layer.place.caretX
        caretOnTop: layer.place.caretOnTop
        onClose: layer.presenter.close()
        onImplicitHeightChanged: layer.cardHeight = implicitHeight
        Component.onCompleted: layer.cardHeight = implicitHeight
        opacity: layer.active ? 1 : 0
        visible: opacity > 0
        enabled: layer.active
        property real grow: layer.active ? 1 : 0.96
        transform: Scale {
            origin.x: layer.place.originX * 280
            origin.y: layer.place.originY * card.height
            xScale: card.grow
            yScale: card.grow
        }
        Behavior on opacity { NumberAnimation { duration: layer.motion; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] } }
        Behavior on grow { NumberAnimation { duration: layer.motion; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] } }
    }
}
