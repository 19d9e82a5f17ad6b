/*
 * Tracks whether the application's windows can be seen, and paints a violet glow that changes with
 * time. One process-wide watcher gathers Qt's window events and the X server's visibility notices,
 * folds them into a single answer in recompute and signals changes. Each glow item keeps a copy of
 * that answer and joins it in running() with its own state. Painting happens in two passes, first
 * at 16 bits a channel and then dithered to 8.
 */
#include "ui/sidebar_glow_item.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <QQuickWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include "presentation/decoration.hpp"
#include "presentation/home_pages.hpp"

namespace ui {

// The first call builds the watcher and installs its filters, so it has to come after the
// application object exists; made earlier, the watcher would stay without them.
ApplicationVisibility& ApplicationVisibility::instance() {
  static auto* watcher = new ApplicationVisibility();
  return *watcher;
}

namespace {
// Null on platforms other than X11, such as Wayland; the callers then leave visibility notices
// out.
xcb_connection_t* xcbConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}
}  // namespace

// Not the application's child: a window whose closing the application's end
// leaves queued is destroyed after the application's children, and its
// decoration still asks the watcher then. It lives as long as the process.
ApplicationVisibility::ApplicationVisibility() {
  if (auto* app = QCoreApplication::instance()) {
    app->installEventFilter(this);
    if (xcbConnection()) app->installNativeEventFilter(this);
  }
  // Windows shown before the watcher existed have had their Show event already, so they are picked
  // up here.
  for (auto* window : QGuiApplication::topLevelWindows())
    if (window->handle()) followVisibility(window);
  recompute();
}

// The handle is tested first because winId() would create a native window for one that has none. A
// window not followed counts as uncovered.
bool ApplicationVisibility::obscured(const QWindow* window) const {
  return window && window->handle() && obscured_.value(window->winId(), false);
}

// Qt asks for no visibility notices of its own: they are added to the events
// the window already takes, once per X window.
void ApplicationVisibility::followVisibility(QWindow* window) {
  auto* connection = xcbConnection();
  if (!connection || !window->handle()) return;
  const auto id = static_cast<xcb_window_t>(window->winId());
  if (obscured_.contains(id)) return;
  auto* attributes = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
  if (!attributes) return;
  // Setting an event mask replaces this client's whole mask, so the bits Qt chose are read back
  // and kept. Without them the window would lose its other events.
  const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
  // The reply is allocated with malloc by xcb and belongs to the caller.
  std::free(attributes);
  xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection);
  obscured_.insert(id, false);
  // A window gone takes its entry with it, so a new one of the same id starts afresh.
  connect(window, &QObject::destroyed, this, [this, id] { obscured_.remove(id); });
}

// Returns false on every path, so Qt still handles each event itself.
bool ApplicationVisibility::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || !message) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks an event sent by another client, so it is masked off before the types are
  // compared.
  if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY) return false;
  const auto* notice = reinterpret_cast<const xcb_visibility_notify_event_t*>(event);
  const auto found = obscured_.find(notice->window);
  if (found == obscured_.end()) return false;
  // Only a fully covered window counts as covered; a partly covered one is still seen.
  const bool covered = notice->state == XCB_VISIBILITY_FULLY_OBSCURED;
  if (*found != covered) {
    *found = covered;
    recompute();
    // Sent even if the application's overall answer is unchanged: one window of two may have been
    // covered, and the glow in it must ask again.
    Q_EMIT presenceChanged();
  }
  return false;
}

bool ApplicationVisibility::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Expose:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
      // Windows' own state updates after their event: read it afterwards.
      if (event->type() == QEvent::Show && watched->isWindowType()) followVisibility(static_cast<QWindow*>(watched));
      // One burst of events leads to one recompute: queued_ stays set until the zero timer fires,
      // after the events at hand are handled.
      if (watched->isWindowType() && !queued_) {
        queued_ = true;
        QTimer::singleShot(0, this, [this] {
          queued_ = false;
          recompute();
          Q_EMIT presenceChanged();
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
    windows.push_back({window->isVisible(), bool(window->windowStates() & Qt::WindowMinimized), window->isExposed(),
                       obscured(window)});
  const bool next = presentation::applicationVisible(windows);
  // Listeners hear of changes only, so each has to read visible() once when it connects.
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
  connect(&watcher, &ApplicationVisibility::presenceChanged, this, &SidebarGlowItem::changed);
}

void SidebarGlowItem::setCovered(bool covered) {
  if (covered == covered_) return;
  covered_ = covered;
  Q_EMIT changed();
}

void SidebarGlowItem::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  // Both visibility and the window are inputs of running(), so a change of either has to be
  // announced.
  if (change == ItemVisibleHasChanged || change == ItemSceneChange) Q_EMIT changed();
}

void SidebarGlowItem::setReduceMotion(bool reduce) {
  if (reduce == reduceMotion_) return;
  reduceMotion_ = reduce;
  update();
  Q_EMIT changed();
}

void SidebarGlowItem::setTimeSource(TimeSource* source) {
  if (!source_.set(source, this, [this] { update(); })) return;
  update();
  Q_EMIT changed();
}

// Nothing is cached here, so whatever changes one of these inputs must emit changed() for
// listeners to ask again.
bool SidebarGlowItem::running() const {
  return presentation::decorationMoves({.wanted = presentation::glowRuns(reduceMotion_, true),
                                        .applicationVisible = applicationVisible_,
                                        .windowObscured = ApplicationVisibility::instance().obscured(window()),
                                        .shown = isVisible(),
                                        .covered = covered_});
}

void SidebarGlowItem::tick() { update(); }

void SidebarGlowItem::paint(QPainter* target) {
  ++frames_;
  const double t = presentation::glowTime(reduceMotion_, source_.read().wallSeconds());
  const double w = width(), h = height();
  // The dark light spans few 8-bit levels: painted in 16 bits a channel,
  // then brought to 8 through an ordered grain, it shows no rings.
  const int pw = target->device()->width(), ph = target->device()->height();
  // Leaves before an empty image or a division by zero; the frame has been counted by then.
  if (pw <= 0 || ph <= 0 || w <= 0 || h <= 0) return;
  // The image starts with undefined pixels; the opaque fill below covers them all.
  QImage deep(pw, ph, QImage::Format_RGBA64_Premultiplied);
  QPainter deepPainter(&deep);
  auto* painter = &deepPainter;
  // Lets the drawing use the item's units: an item 200 wide on a device 400 pixels wide is scaled
  // by 2.
  painter->scale(pw / w, ph / h);
  painter->setRenderHint(QPainter::Antialiasing);

  // The glow field: a dark night whose soft violet light breathes with t.
  painter->fillRect(QRectF(0, 0, w, h), QColor(11, 14, 26));
  // Swings between -1 and 1 every 23 seconds, moving the light's centre between 0.3 and 0.7 of the
  // width; at t = 5.75 it stands at 0.7.
  const double drift = std::sin(t * 2 * M_PI / 23);
  QRadialGradient field(QPointF(w * (0.5 + 0.2 * drift), h * 0.35), std::max(w, h) * 0.7);
  field.setColorAt(0, QColor(76, 29, 149, 110));
  field.setColorAt(1, QColor(29, 33, 51, 0));
  painter->fillRect(QRectF(0, 0, w, h), field);

  const auto blooms = presentation::glowBlooms(w, h, presentation::glowPhase(t));
  // Screen only lightens, so the blooms add to the field and to each other where they overlap.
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
    // For a bloom 200 by 100 the radius is 100 and the vertical scale 0.5, so it reaches 100
    // sideways and 50 up and down.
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
  // Ended before the pixels are read below, so that all drawing has reached the image.
  deepPainter.end();

  QImage grained(pw, ph, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < ph; ++y) {
    const auto* from = reinterpret_cast<const QRgba64*>(deep.constScanLine(y));
    auto* to = reinterpret_cast<QRgb*>(grained.scanLine(y));
    for (int x = 0; x < pw; ++x) {
      // All four channels use the same x and y, so they share one place in the grain.
      const int a = presentation::ditherChannel(from[x].alpha(), x, y);
      // A premultiplied channel never exceeds its alpha.
      auto grain = [&](std::uint16_t v) { return std::min<int>(a, presentation::ditherChannel(v, x, y)); };
      // qRgba packs the values as they are, which suits a premultiplied format: the colours
      // already carry their alpha.
      to[x] = qRgba(grain(from[x].red()), grain(from[x].green()), grain(from[x].blue()), a);
    }
  }
  target->save();
  // The image already has the device's pixel size, so any scale left on the painter would enlarge
  // it a second time.
  target->resetTransform();
  target->drawImage(QPoint(0, 0), grained);
  target->restore();
}

}  // namespace ui
