import QtQuick
import MacTavrin.Ui

MacIcon { name: "chevron-right"; size: 14; color: Theme.color.macTextTertiary }
