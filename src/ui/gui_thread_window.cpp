/*
 * Queues jobs on the application object's thread, and sets up and positions the QQuickViews of
 * floating panels there.
 */
#include "ui/gui_thread_window.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickView>
#include <QScreen>
#include <QString>
#include <cmath>

#include "ui/engine.hpp"

namespace ui {

void onGuiThread(std::function<void()> job) {
  // Queued even when the caller is already on that thread, so a job never runs inside the call
  // that posts it.
  if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(job), Qt::QueuedConnection);
}

void placeFromTop(QQuickView& view, double x, double top, double width, double height) {
  const auto* primary = QGuiApplication::primaryScreen();
  // Qt counts y downwards, hence the subtraction: on a primary screen 1080 high at y 0, a top of
  // 300 becomes y 780.
  const double bottom = primary ? primary->geometry().y() + primary->geometry().height() : 0;
  view.setGeometry(int(std::lround(x)), int(std::lround(bottom - top)), int(std::lround(width)),
                   int(std::lround(height)));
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
