#include "ui/task_windows.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QRegion>
#include <QScreen>

#include <cmath>
#include <mutex>

#include "presentation/activity_presenter.hpp"
#include "ui/gui_thread_window.hpp"

namespace ui {

namespace {

// Placement counts y upwards from the bottom of the primary screen; the
// desktop counts it downwards from its top.
double primaryBottom() {
  const auto* primary = QGuiApplication::primaryScreen();
  return primary ? primary->geometry().y() + primary->geometry().height() : 0;
}

presentation::ScreenRect toPlacement(const QRect& r, double bottom) {
  return {double(r.x()), bottom - (r.y() + r.height()), double(r.width()), double(r.height())};
}

QRect toDesktop(const presentation::ScreenRect& r, double bottom) {
  return QRect(int(std::lround(r.x)), int(std::lround(bottom - r.y - r.height)), int(std::lround(r.width)),
               int(std::lround(r.height)));
}

presentation::ScreenInfo describe(const QScreen& screen, double bottom) {
  presentation::ScreenInfo info;
  info.frame = toPlacement(screen.geometry(), bottom);
  info.visibleFrame = toPlacement(screen.availableGeometry(), bottom);
  // No camera housing on these screens: no safe area, no strips beside it.
  return info;
}

// The windows that only show: never focused, never in the window list,
// kept above everything by staying out of the window manager's hands.
constexpr Qt::WindowFlags overlayFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                         Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint;

class EdgeFrameWindow final : public QRasterWindow {
 public:
  EdgeFrameWindow(const QRect& geometry, QScreen* screen) {
    setFlags(overlayFlags | Qt::WindowTransparentForInput);
    QSurfaceFormat format;
    format.setAlphaBufferSize(8);
    setFormat(format);
    if (screen) setScreen(screen);
    setGeometry(geometry);
    // Only the outline exists, so the screen stays visible inside it even
    // where no compositor blends transparent windows.
    const int line = int(presentation::edgeFrameStyle.lineWidth);
    const QRect inside(line, line, geometry.width() - 2 * line, geometry.height() - 2 * line);
    setMask(QRegion(0, 0, geometry.width(), geometry.height()).subtracted(QRegion(inside)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& style = presentation::edgeFrameStyle;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(0, 0, width(), height()), Qt::transparent);
    QPen pen(QColor(style.red, style.green, style.blue, int(std::lround(style.opacity * 255))));
    pen.setWidthF(style.lineWidth);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    const double half = style.lineWidth / 2;
    painter.drawRect(QRectF(half, half, width() - style.lineWidth, height() - style.lineWidth));
  }
};

// The screen a frame of `place` goes on: the first of that place without a
// frame yet. The X screens of one display each start at the origin, so
// their frames share a place, and only the screen tells them apart.
QScreen* screenFor(const QRect& place) {
  QScreen* taken = nullptr;
  for (auto* screen : QGuiApplication::screens()) {
    if (screen->geometry() != place) continue;
    bool framed = false;
    for (const auto* window : QGuiApplication::topLevelWindows())
      framed = framed || (dynamic_cast<const EdgeFrameWindow*>(window) && window->screen() == screen);
    if (!framed) return screen;
    if (!taken) taken = screen;
  }
  return taken;
}

struct EdgeHandle final : presentation::OverlayWindow {
  explicit EdgeHandle(const presentation::ScreenRect& frame)
      : window([frame] {
          const QRect place = toDesktop(frame, primaryBottom());
          auto made = std::make_unique<EdgeFrameWindow>(place, screenFor(place));
          made->show();
          return made;
        }) {}
  GuiThreadWindow<EdgeFrameWindow> window;
};

}  // namespace

struct TaskWindows::Impl final : QObject {
  explicit Impl(std::function<void()> changed) : changed(std::move(changed)) {
    auto* app = qGuiApp;
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
      watch(screen);
      update();
    });
    connect(app, &QGuiApplication::screenRemoved, this, [this](QScreen*) { update(); }, Qt::QueuedConnection);
    connect(app, &QGuiApplication::primaryScreenChanged, this, [this](QScreen*) { update(); });
    for (auto* screen : QGuiApplication::screens()) watch(screen);
    snapshot();
  }
  void watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this](const QRect&) { update(); });
    connect(screen, &QScreen::availableGeometryChanged, this, [this](const QRect&) { update(); });
  }
  void snapshot() {
    const double bottom = primaryBottom();
    std::vector<presentation::ScreenInfo> list;
    const auto* primary = QGuiApplication::primaryScreen();
    if (primary) list.push_back(describe(*primary, bottom));
    for (const auto* screen : QGuiApplication::screens())
      if (screen != primary) list.push_back(describe(*screen, bottom));
    std::lock_guard lock(mutex);
    screens = std::move(list);
  }
  void update() {
    snapshot();
    if (changed) changed();
  }

  std::function<void()> changed;
  mutable std::mutex mutex;
  std::vector<presentation::ScreenInfo> screens;
};

TaskWindows::TaskWindows(std::function<void()> screensChanged)
    : impl_(std::make_unique<Impl>(std::move(screensChanged))) {}

TaskWindows::~TaskWindows() = default;

std::vector<presentation::ScreenInfo> TaskWindows::screens() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->screens;
}

std::optional<presentation::ScreenInfo> TaskWindows::mainScreen() const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->screens.empty()) return std::nullopt;
  return impl_->screens.front();
}

std::unique_ptr<presentation::OverlayWindow> TaskWindows::makeEdgeWindow(const presentation::ScreenRect& frame) {
  return std::make_unique<EdgeHandle>(frame);
}

}  // namespace ui
