import QtQuick
import MacTavrin.Ui

// One status statement: the tone's indicator, then the label on one line,
// always at its ideal size. Assistive technologies read the label only.
Row {
    id: pill
    property string label
    property string tone: "neutral"
    property real size: 12
    // A layer lies over the statement, so its lane holds still.
    property bool covered: false
    readonly property var indicator: StatusKit.indicator(tone)
    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: label

    Item {
        id: slot
        width: pill.indicator.width
        height: pill.indicator.height
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: true
        transform: SuccessPop { target: slot; success: pill.indicator.success }
        Loader {
            anchors.centerIn: parent
            sourceComponent: pill.indicator.kind === "lane" ? lane
                           : pill.indicator.kind === "icon" ? icon : image
        }
        Component {
            id: image
            StatusImage { width: 14; height: 14; name: pill.indicator.name }
        }
        Component {
            id: icon
            MacIcon { name: pill.indicator.name; size: pill.indicator.iconSize; color: Theme.color[pill.indicator.colorToken] }
        }
        Component {
            // A lane keeps its clock while the tone stays a lane's.
            id: lane
            Item {
                width: 30
                height: 16
                ConnectionLane {
                    covered: pill.covered
                    anchors.verticalCenter: parent.verticalCenter
                    size: "inline"
                    direction: pill.indicator.direction
                    laneScale: 1
                    connecting: true
                    flourishOnAppear: false
                }
            }
        }
    }
    Text {
        text: pill.label
        anchors.verticalCenter: parent.verticalCenter
        color: "white"
        font: Theme.kitFont(pill.size, Font.Normal)
        wrapMode: Text.NoWrap
        Accessible.ignored: true
    }
}
