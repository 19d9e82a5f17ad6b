import QtQuick
import MacTavrin.Ui

// "Anywhere Access" on Home: the switch row, then each phone connected
// from away.
Column {
    id: section
    required property HomeState home
    width: parent ? parent.width : 600
    spacing: 8
    MacSectionHeader { title: "Anywhere Access"; inset: 4 }
    MacGroup {
        MacHomeRow {
            title: "Use Tavrin when you\u2019re away"
            subtitle: section.home.anywhereSubtitle
            height: Math.max(55, implicitHeight)
            leading: Component { MacIcon { name: "globe"; size: 20; color: "white" } }
            trailing: Component { MacAnywhereControl { home: section.home } }
        }
        Repeater {
            model: section.home.awayPhones.length
            Column {
                required property int index
                width: parent.width
                MacDivider { leading: 50; lineOpacity: 0.07 }
                Item {
                    width: parent.width
                    height: 52
                    Accessible.role: Accessible.Row
                    Accessible.name: section.home.awayPhones[parent.index].name + ", Can connect when away"
                    MacIPhoneIcon { id: icon; x: 16; size: 18; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        x: icon.x + 18 + 14
                        width: Math.max(0, pill.x - 14 - x)
                        anchors.verticalCenter: parent.verticalCenter
                        text: section.home.awayPhones[parent.parent.index].name
                        textFormat: Text.PlainText
                        color: "white"
                        font: Theme.kitFont(13, Font.Normal)
                        Accessible.ignored: true
                    }
                    MacStatusView {
                        id: pill
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        label: "Can connect when away"
                        tone: "success"
                        size: 12
                        Accessible.ignored: true
                    }
                }
            }
        }
    }
}
