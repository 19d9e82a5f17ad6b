import QtQuick
import MacTavrin.Ui

// The phones paired with this Mac, each with "Forget".
MacPageScaffold {
    id: page
    objectName: "page-Phones"
    required property HomeState home
    title: "Phones"
    subtitleSize: 13
    titleGap: 24
    brandTitle: false
    MacPairedIPhonesSection { home: page.home; chevrons: false; forgets: true }
}
