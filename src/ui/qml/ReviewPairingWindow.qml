import QtQuick
import QtQuick.Window
import MacTavrin.Ui

// The "Review Pairing" window: its own top-level window, 560 wide, as high
// as its content.
Window {
    id: window
    required property ReviewPairingViewState review
    objectName: "review-pairing"
    title: "Review Pairing"
    color: Theme.color.macWindowBackground
    width: content.width
    height: content.implicitHeight
    minimumWidth: content.width
    maximumWidth: content.width
    minimumHeight: content.implicitHeight
    maximumHeight: content.implicitHeight
    ReviewPairingView {
        id: content
        height: implicitHeight
        review: window.review
    }
}
