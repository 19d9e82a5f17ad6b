import QtQuick
import Qt.labs.folderlistmodel
import MacTavrin.Ui

// The chooser for a file a phone asked the computer for: one file at a time,
// never a folder, drawn with the kit over the whole window. The keyboard
// drives it alone: arrows move through the folder, Return opens a folder or
// sends the file, Backspace goes to the enclosing folder, Control+L types a
// location, Escape cancels. Modal: Tab goes round the chooser's own
// controls, never to the window beneath.
FocusScope {
    id: chooser
    property FileQuestionState question: null
    property bool shown: false
    property url folder
    anchors.fill: parent
    visible: shown
    MacFocusTrap { scope: chooser; active: chooser.shown }

    readonly property string folderPath: decodeURIComponent(folder.toString().replace(/^file:\/\//, ""))
    // While the location field has the keys, what it names is sent (the
    // folder shown names nothing to send); otherwise the list's row.
    readonly property var typed: location.activeFocus && question ? question.locate(folder, location.text) : null
    readonly property url listFile: folderModel.count > 0 && files.currentIndex >= 0
                                    && files.currentIndex < folderModel.count
                                    && !folderModel.isFolder(files.currentIndex)
                                    ? folderModel.get(files.currentIndex, "fileUrl") : ""
    readonly property url chosen: typed ? (typed.kind === "file" ? typed.url : "") : listFile

    function close() {
        shown = false
        location.focus = false
        files.focus = false
    }
    function send() {
        if (!question || chosen.toString().length === 0) return
        const file = chosen
        close()
        question.answer(file)
    }
    function cancel() {
        close()
        if (question) question.decline()
    }
    function openFolder(url) {
        folder = url
        location.text = Qt.binding(function() { return chooser.folderPath })
        files.currentIndex = 0
        files.forceActiveFocus()
    }
    function openRow(index) {
        if (index < 0 || index >= folderModel.count) return
        if (folderModel.isFolder(index)) openFolder(folderModel.get(index, "fileUrl"))
        else send()
    }
    function goUp() { if (question) openFolder(question.enclosingFolder(folder)) }

    Connections {
        target: chooser.question
        function onOpened() {
            chooser.shown = true
            chooser.openFolder(chooser.question.startFolder())
        }
        function onDismissed() { chooser.close() }
    }

    // A folder model watches its folder and reads every entry again at each
    // change there, for as long as it lives; while the chooser is hidden it
    // holds a folder of the program's own resources, which never changes
    // (with no folder it would watch the program's working folder).
    FolderListModel {
        id: folderModel
        folder: chooser.shown ? chooser.folder : "qrc:/MacTavrin"
        showDirsFirst: true
        showHidden: false
        showDotAndDotDot: false
        sortCaseSensitive: false
    }

    Scrim { anchors.fill: parent }

    MacDialog {
        id: card
        objectName: "sendFileChooser"
        anchors.centerIn: parent
        title: "Send to phone"
        dialogWidth: 560

        MacDialogText { text: "Choose a file to send to your phone." }

        Item { width: 1; height: 4 }

        // The enclosing-folder button and the location of what is shown.
        Item {
            width: parent.width
            height: 28
            Item {
                id: upButton
                width: 28
                height: 28
                Accessible.role: Accessible.Button
                Accessible.name: "Enclosing Folder"
                Accessible.onPressAction: chooser.goUp()
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: Theme.color.macRaisedFill
                    opacity: upArea.pressed ? 0.75 : 1
                }
                MacIcon { anchors.centerIn: parent; name: "chevron-left"; size: 12; color: "white" }
                MouseArea { id: upArea; anchors.fill: parent; onClicked: chooser.goUp() }
                MacFocusable { live: chooser.shown; onPressed: chooser.goUp() }
            }
            Rectangle {
                x: upButton.width + 8
                width: parent.width - x
                height: parent.height
                radius: 8
                color: Theme.color.macCardFill
                border.width: 1
                border.color: Theme.color.macHairline
                Rectangle {
                    objectName: "focusRing"
                    visible: location.activeFocus
                    anchors.fill: parent
                    anchors.margins: -(Theme.focusRing().outset + Theme.focusRing().width)
                    radius: parent.radius + Theme.focusRing().outset + Theme.focusRing().width
                    color: "transparent"
                    border.color: Theme.focusRing().color
                    border.width: Theme.focusRing().width
                }
                TextInput {
                    id: location
                    objectName: "chooserLocation"
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    verticalAlignment: TextInput.AlignVCenter
                    clip: true
                    activeFocusOnTab: chooser.shown
                    selectByMouse: true
                    text: chooser.folderPath
                    color: "white"
                    selectionColor: Theme.color.macAccent
                    font: Theme.kitFont(12, Font.Normal)
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "Location"
                    onActiveFocusChanged: if (activeFocus) selectAll()
                    // A file to send is taken by the default button's Return;
                    // what reaches here is a folder to open or nothing usable.
                    Keys.onPressed: (event) => {
                        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter) return
                        event.accepted = true
                        const target = chooser.question ? chooser.question.locate(chooser.folder, text) : null
                        if (target && target.kind === "folder") chooser.openFolder(target.url)
                    }
                }
            }
        }

        // The folder's files and folders, folders first.
        Rectangle {
            width: parent.width
            height: 264
            radius: 8
            color: Qt.rgba(0, 0, 0, 0.18)
            border.width: 1
            border.color: Theme.color.macHairline
            ListView {
                id: files
                objectName: "chooserFiles"
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                model: folderModel
                activeFocusOnTab: chooser.shown
                keyNavigationEnabled: true
                highlightMoveDuration: 0
                boundsBehavior: Flickable.StopAtBounds
                Accessible.role: Accessible.List
                Accessible.name: "Files"
                Keys.onReturnPressed: chooser.openRow(currentIndex)
                Keys.onEnterPressed: chooser.openRow(currentIndex)
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Backspace) { chooser.goUp(); event.accepted = true }
                }
                delegate: Item {
                    id: entry
                    required property int index
                    required property string fileName
                    required property bool fileIsDir
                    readonly property bool current: ListView.isCurrentItem
                    width: ListView.view.width
                    height: 28
                    Accessible.role: Accessible.ListItem
                    Accessible.name: fileName
                    Accessible.selectable: true
                    Accessible.selected: current
                    Accessible.onPressAction: chooser.openRow(index)
                    Rectangle {
                        anchors.fill: parent
                        radius: 6
                        color: entry.current ? Theme.color.macAccent : "transparent"
                        opacity: files.activeFocus || !entry.current ? 1 : 0.55
                    }
                    MacIcon {
                        id: kind
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        name: entry.fileIsDir ? "folder-fill" : "doc"
                        size: 16
                        color: entry.current ? "white"
                                             : entry.fileIsDir ? Theme.color.macAccent : Theme.color.macTextSecondary
                    }
                    Text {
                        x: kind.x + kind.width + 8
                        width: parent.width - x - 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.fileName
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: "white"
                        font: Theme.kitFont(13, Font.Normal)
                        Accessible.ignored: true
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: { files.currentIndex = entry.index; files.forceActiveFocus() }
                        onDoubleClicked: chooser.openRow(entry.index)
                    }
                }
            }
            Rectangle {
                objectName: "focusRing"
                visible: files.activeFocus
                anchors.fill: parent
                anchors.margins: -(Theme.focusRing().outset + Theme.focusRing().width)
                radius: parent.radius + Theme.focusRing().outset + Theme.focusRing().width
                color: "transparent"
                border.color: Theme.focusRing().color
                border.width: Theme.focusRing().width
            }
        }

        actions: [
            MacButton {
                title: "Cancel"; style: "secondary"; size: "dialog"; keyRole: "cancel"
                enabled: chooser.shown
                onClicked: chooser.cancel()
            },
            MacButton {
                objectName: "sendToPhoneButton"
                title: "Send to phone"; style: "primary"; size: "dialog"; keyRole: "default"
                enabled: chooser.shown && chooser.chosen.toString().length > 0
                opacity: enabled ? 1 : 0.5
                onClicked: chooser.send()
            }
        ]
    }

    Shortcut {
        sequence: "Ctrl+L"
        enabled: chooser.shown
        onActivated: { location.forceActiveFocus(); location.selectAll() }
    }
}
