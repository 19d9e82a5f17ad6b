import QtQuick
import MacTavrin.Ui

// A setting's title with its info button; no button without a topic.
Row {
    id: label
    property string title
    property string topic
    property font font: Theme.kitFont(13, Font.Normal)
    property color infoColor: Theme.color.brandLink
    property InfoPresenter presenter: null
    spacing: 4
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: label.title
        textFormat: Text.PlainText
        color: "white"
        font: label.font
    }
    Loader {
        anchors.verticalCenter: parent.verticalCenter
        active: label.topic.length > 0 && label.presenter !== null
        sourceComponent: MacInfoButton { presenter: label.presenter; topic: label.topic; color: label.infoColor }
    }
}
