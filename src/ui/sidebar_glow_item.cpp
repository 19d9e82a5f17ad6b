#include "ui/sidebar_glow_item.hpp"

#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QRadialGradient>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <vector>

#include "presentation/home_pages.hpp"

namespace ui {

ApplicationVisibility& ApplicationVisibility::instance() {
  static auto* watcher = new ApplicationVisibility();
  return *watcher;
}

ApplicationVisibility::ApplicationVisibility() : QObject(QCoreApplication::instance()) {
  if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
  recompute();
}

bool ApplicationVisibility::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Expose:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
      // Windows' own state updates after their event: read it afterwards.
      if (watched->isWindowType() && !queued_) {
        queued_ = true;
        QTimer::singleShot(0, this, [this] {
          queued_ = false;
          recompute();
        });
      }
      break;
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

void ApplicationVisibility::recompute() {
  std::vector<presentation::WindowPresence> windows;
  for (auto* window : QGuiApplication::topLevelWindows())
    windows.push_back({window->isVisible(), bool(window->windowStates() & Qt::WindowMinimized), window->isExposed()});
  const bool next = presentation::applicationVisible(windows);
  if (next == visible_) return;
  visible_ = next;
  Q_EMIT visibleChanged(next);
}

SidebarGlowItem::SidebarGlowItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  auto& watcher = ApplicationVisibility::instance();
  applicationVisible_ = watcher.visible();
  connect(&watcher, &ApplicationVisibility::visibleChanged, this, [this](bool visible) {
    applicationVisible_ = visible;
    Q_EMIT changed();
  });
}

void SidebarGlowItem::setReduceMotion(bool reduce) {
  if (reduce == reduceMotion_) return;
  reduceMotion_ = reduce;
  update();
  Q_EMIT changed();
}

void SidebarGlowItem::setManualTime(double t) {
  if (t == manualTime_) return;
  manualTime_ = t;
  update();
  Q_EMIT changed();
}

bool SidebarGlowItem::running() const { return presentation::glowRuns(reduceMotion_, applicationVisible_); }

void SidebarGlowItem::tick() { update(); }

void SidebarGlowItem::paint(QPainter* painter) {
  ++frames_;
  const double unix =
      manualTime_ >= 0 ? manualTime_ : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
  const double t = presentation::glowTime(reduceMotion_, unix);
  const double w = width(), h = height();
  painter->setRenderHint(QPainter::Antialiasing);

  // The glow field: a dark night whose soft violet light breathes with t.
  painter->fillRect(QRectF(0, 0, w, h), QColor(11, 14, 26));
  const double drift = std::sin(t * 2 * M_PI / 23);
  QRadialGradient field(QPointF(w * (0.5 + 0.2 * drift), h * 0.35), std::max(w, h) * 0.7);
  field.setColorAt(0, QColor(76, 29, 149, 110));
  field.setColorAt(1, QColor(29, 33, 51, 0));
  painter->fillRect(QRectF(0, 0, w, h), field);

  const auto blooms = presentation::glowBlooms(w, h, presentation::glowPhase(t));
  painter->setCompositionMode(QPainter::CompositionMode_Screen);
  auto bloom = [&](const presentation::GlowBloom& b, QColor colour, double opacity) {
    const QPointF centre(w / 2 + b.offsetX, h / 2 + b.offsetY);
    painter->save();
    painter->translate(centre);
    // An elliptical gradient: a circle of the frame's width, squashed.
    painter->scale(1, b.height / b.width);
    QColor full = colour, half = colour, none = colour;
    full.setAlphaF(opacity);
    half.setAlphaF(opacity / 2);
    none.setAlphaF(0);
    QRadialGradient g(QPointF(0, 0), b.width / 2);
    g.setColorAt(0, full);
    g.setColorAt(0.5, half);
    g.setColorAt(1, none);
    painter->setPen(Qt::NoPen);
    painter->setBrush(g);
    painter->drawEllipse(QPointF(0, 0), b.width / 2, b.width / 2);
    painter->restore();
  };
  bloom(blooms.violet, QColor(139, 92, 246), 0.85);
  bloom(blooms.indigo, QColor(99, 102, 241), 0.75);
}

}  // namespace ui
