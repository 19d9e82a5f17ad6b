import QtQuick
import MacTavrin.Ui

// The plan under the account's name. A plain stand-in for the plan and
// billing pages' own plan line, with the same fields.
Text {
    property string name
    property string planID
    property bool paid: false
    text: name
    textFormat: Text.PlainText
    color: paid ? Theme.color.brandLink : Theme.color.macTextSecondary
    font: Theme.kitFont(11, Font.Medium)
    elide: Text.ElideRight
}
