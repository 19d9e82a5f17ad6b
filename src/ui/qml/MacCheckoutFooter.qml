import QtQuick
import MacTavrin.Ui

// Secure checkout, the renewal and the legal links.
Column {
    id: footer
    property string renewal
    width: parent ? parent.width : 344
    spacing: 6
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 5
        MacIcon { objectName: "secureLock"; anchors.verticalCenter: parent.verticalCenter; name: "lock-fill"; size: 11; color: Qt.rgba(1, 1, 1, 0.55) }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Secure checkout by Dodo Payments"
            color: Qt.rgba(1, 1, 1, 0.62)
            font: Theme.kitFont(12, Font.Medium)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        Text { text: footer.renewal; color: Qt.rgba(1, 1, 1, 0.5); font: Theme.kitFont(11, Font.Normal); Accessible.role: Accessible.StaticText; Accessible.name: text }
        Text { text: "·"; color: Qt.rgba(1, 1, 1, 0.35); font: Theme.kitFont(11, Font.Normal); Accessible.ignored: true }
        Text {
            text: "Terms"; color: Qt.rgba(1, 1, 1, 0.62); font.underline: true; font.pixelSize: 11; font.weight: Font.Medium
            Accessible.role: Accessible.Link; Accessible.name: "Terms"; Accessible.onPressAction: PlanBillingState.openTerms()
            MouseArea { anchors.fill: parent; onClicked: PlanBillingState.openTerms() }
            MacFocusable { radius: 3; onPressed: PlanBillingState.openTerms() }
        }
        Text { text: "·"; color: Qt.rgba(1, 1, 1, 0.35); font: Theme.kitFont(11, Font.Normal); Accessible.ignored: true }
        Text {
            text: "Privacy"; color: Qt.rgba(1, 1, 1, 0.62); font.underline: true; font.pixelSize: 11; font.weight: Font.Medium
            Accessible.role: Accessible.Link; Accessible.name: "Privacy"; Accessible.onPressAction: PlanBillingState.openPrivacy()
            MouseArea { anchors.fill: parent; onClicked: PlanBillingState.openPrivacy() }
            MacFocusable { radius: 3; onPressed: PlanBillingState.openPrivacy() }
        }
    }
}
