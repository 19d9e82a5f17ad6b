#include "ui/decoration_ticker.hpp"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QRunnable>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "presentation/decoration.hpp"
#include "ui/sidebar_glow_item.hpp"

namespace ui {

namespace {

std::atomic<bool> software{false};

// The one timer every moving ticker shares (GUI thread).
class DecorationClock : public QObject {
 public:
  static DecorationClock& instance() {
    static auto* clock = new DecorationClock();
    return *clock;
  }
  void follow(DecorationClient* client, bool moving) {
    std::erase(clients_, client);
    if (moving) clients_.push_back(client);
    retime();
  }
  bool atNextTick(std::function<void()> action) {
    if (!timer_.isActive()) return false;
    waiting_.push_back(std::move(action));
    return true;
  }
  void retime() {
    double shortest = 0;
    for (const auto* c : clients_) shortest = shortest == 0 ? c->interval() : std::min(shortest, c->interval());
    if (shortest == 0) {
      timer_.stop();
      // What waited for a tick that no longer comes runs on its own, outside
      // whatever stopped the clock.
      if (!waiting_.empty())
        QTimer::singleShot(0, this, [actions = std::exchange(waiting_, {})] {
          for (const auto& action : actions) action();
        });
      return;
    }
    const int ms = std::max(1, int(std::lround(shortest * 1000)));
    if (!timer_.isActive() || timer_.interval() != ms) timer_.start(ms);
  }

 private:
  // Not the application's child, for the same reason as the visibility
  // watcher: a window the application's end leaves to close later still
  // leaves the clock then. It lives as long as the process.
  DecorationClock() {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
      for (const auto& action : std::exchange(waiting_, {})) action();
      const qint64 now = since_.nsecsElapsed();
      // A client may leave (or another join) while it is offered a tick.
      const auto clients = clients_;
      for (auto* c : clients)
        if (std::find(clients_.begin(), clients_.end(), c) != clients_.end()) c->offer(now);
    });
    since_.start();
  }
  QTimer timer_;
  QElapsedTimer since_;
  std::vector<DecorationClient*> clients_;
  std::vector<std::function<void()>> waiting_;
};

// Reads the GL renderer on the render thread with the window's context current.
class RendererProbe : public QRunnable {
 public:
  void run() override {
    auto* context = QOpenGLContext::currentContext();
    if (!context) return;
    const auto* name = reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER));
    if (!name || !presentation::softwareRenderer(name)) return;
    if (software.exchange(true)) return;
    // Tickers already moving take the lower rate.
    QMetaObject::invokeMethod(QCoreApplication::instance(),
                              [] {
                                DecorationClock::instance().retime();
                                Q_EMIT RenderingNotice::instance().softwareRenderingFound();
                              },
                              Qt::QueuedConnection);
  }
};

}  // namespace

void DecorationClient::follow(DecorationClient* client, bool moving) {
  DecorationClock::instance().follow(client, moving);
}

bool DecorationClient::takeTick(qint64& lastNs, qint64 nowNs, double interval) {
  // A tenth of slack keeps a timer that fires a little early from skipping
  // every other tick.
  const auto due = qint64(interval * 1e9 * 0.9);
  if (lastNs >= 0 && nowNs - lastNs < due) return false;
  lastNs = nowNs;
  return true;
}

RenderingNotice& RenderingNotice::instance() {
  static RenderingNotice notice;
  return notice;
}

bool DecorationTicker::softwareRendering() { return software.load(); }

bool DecorationTicker::atNextTick(std::function<void()> action) {
  return DecorationClock::instance().atNextTick(std::move(action));
}

DecorationTicker::DecorationTicker(QQuickItem* parent) : QQuickItem(parent) {
  connect(&ApplicationVisibility::instance(), &ApplicationVisibility::presenceChanged, this,
          &DecorationTicker::reconsider);
  connect(&ApplicationVisibility::instance(), &ApplicationVisibility::visibleChanged, this,
          &DecorationTicker::reconsider);
}

DecorationTicker::~DecorationTicker() {
  if (moving_) DecorationClock::instance().follow(this, false);
}

void DecorationTicker::setRunning(bool running) {
  if (running == running_) return;
  running_ = running;
  reconsider();
  Q_EMIT changed();
}

void DecorationTicker::setCovered(bool covered) {
  if (covered == covered_) return;
  covered_ = covered;
  reconsider();
  Q_EMIT changed();
}

void DecorationTicker::setMaxRate(double rate) {
  if (rate == maxRate_) return;
  maxRate_ = rate;
  if (moving_) DecorationClock::instance().retime();
  Q_EMIT changed();
}

double DecorationTicker::interval() const {
  const auto* screen = window() ? window()->screen() : nullptr;
  return presentation::decorationFrameInterval(maxRate_, screen ? screen->refreshRate() : 0, softwareRendering());
}

void DecorationTicker::offer(qint64 nowNs) {
  if (!takeTick(lastNs_, nowNs, interval())) return;
  ++ticks_;
  Q_EMIT ticked();
}

void DecorationTicker::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change == ItemSceneChange && value.window && value.window != watched_) {
    watched_ = value.window;
    if (!software.load()) value.window->scheduleRenderJob(new RendererProbe(), QQuickWindow::BeforeSynchronizingStage);
  }
  if (change == ItemVisibleHasChanged || change == ItemSceneChange) reconsider();
}

void DecorationTicker::reconsider() {
  auto& visibility = ApplicationVisibility::instance();
  const bool next = presentation::decorationMoves({.wanted = running_,
                                                   .applicationVisible = visibility.visible(),
                                                   .windowObscured = visibility.obscured(window()),
                                                   .shown = isVisible() && window() != nullptr,
                                                   .covered = covered_});
  if (next == moving_) return;
  moving_ = next;
  // A decoration that starts moving draws its first frame at once.
  lastNs_ = -1;
  DecorationClock::instance().follow(this, moving_);
  Q_EMIT changed();
}

}  // namespace ui
