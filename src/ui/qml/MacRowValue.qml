import QtQuick
import MacTavrin.Ui

Text {
    color: Theme.color.macTextSecondary
    font: Theme.kitFont(12, Font.Normal)
    maximumLineCount: 1
}
