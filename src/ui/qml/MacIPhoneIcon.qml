import QtQuick
import MacTavrin.Ui

// The small phone picture of the phone rows.
MacDeviceImage {
    property real size: 18
    kind: "iphone"
    width: size
    height: size
}
