import QtQuick
import MacTavrin.Ui

// A permission row: its status, and "Allow" or "Quit & Reopen".
MacHomeRow {
    id: row
    required property HomeState home
    property var permission: ({})
    title: permission.title || ""
    subtitle: permission.subtitle || ""
    subtitleColor: Qt.rgba(1, 1, 1, 0.6)
    height: Math.max(54, implicitHeight)
    leading: Component { MacIcon { name: row.permission.icon || ""; size: 20; color: "white" } }
    trailing: Component {
        Row {
            spacing: 10
            MacStatusView {
                anchors.verticalCenter: parent.verticalCenter
                label: row.permission.status.label
                tone: row.permission.status.tone
                size: 12
            }
            MacButton {
                visible: !!row.permission.button
                anchors.verticalCenter: parent.verticalCenter
                title: row.permission.button || ""
                style: "secondary"
                size: "row"
                onClicked: row.permission.relaunches ? row.home.relaunch()
                                                     : row.home.requestPermission(row.permission.screenRecording)
            }
        }
    }
}
