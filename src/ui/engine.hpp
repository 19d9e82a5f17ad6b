#pragma once
// What every engine that shows the kit needs: the module's types, the icon
// provider and the import path. For the host, the gallery and the UI tests.
class QQmlEngine;
class QWindow;
#include <QString>

namespace ui {

void prepareEngine(QQmlEngine& engine);
// The module's resource URL of a QML file, e.g. "MainWindow.qml".
QString moduleUrl(const QString& file);
// Writes the accessibility tree of `window` (names, roles, states and screen
// rectangles) as JSON to `path`, atomically. Test introspection only.
bool writeAccessibilityDump(QWindow& window, const QString& path);

}  // namespace ui
