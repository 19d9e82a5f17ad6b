#pragma once
// What every engine that shows the kit needs: the module's types, the icon
// provider and the import path. For the host, the gallery and the UI tests.
class QQmlEngine;
class QWindow;
#include <QString>
#include <optional>

namespace ui {

// How the process's windows are drawn, before the application is made:
// the GL path, and on a software rasteriser its threads and no depth
// buffer. A setting the environment already makes stays.
void prepareRendering();
void prepareEngine(QQmlEngine& engine);
// The module's resource URL of a QML file, e.g. "MainWindow.qml".
QString moduleUrl(const QString& file);
// Writes the accessibility tree of `window` (names, roles, states and screen
// rectangles) as JSON to `path`, atomically, with `frames`, the frames the
// window has shown so far, where given. Test introspection only.
bool writeAccessibilityDump(QWindow& window, const QString& path, std::optional<qint64> frames = std::nullopt);

}  // namespace ui
