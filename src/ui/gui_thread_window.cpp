#include "ui/gui_thread_window.hpp"

#include <QCoreApplication>
#include <QQuickView>
#include <QString>

#include "ui/engine.hpp"

namespace ui {

void onGuiThread(std::function<void()> job) {
  if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(job), Qt::QueuedConnection);
}

void prepareFloatingPanel(QQuickView& view, const QString& qml) {
  prepareEngine(*view.engine());
  view.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                Qt::X11BypassWindowManagerHint);
  QSurfaceFormat format = view.format();
  format.setAlphaBufferSize(8);
  view.setFormat(format);
  view.setColor(Qt::transparent);
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setSource(QUrl(moduleUrl(qml)));
}

}  // namespace ui
