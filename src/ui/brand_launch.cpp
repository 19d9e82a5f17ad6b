/*
 * Runs the launch intro in one of two modes. With a running clock, the window becoming visible
 * starts the appear wait, its end may start an intro, and advance then takes each overlay frame
 * from the state until the intro is over. With a still time source both waits are stopped and a
 * single computed frame is shown instead. The start time an intro sets for the lockups is kept in
 * one value shared by the whole process.
 */
#include "ui/brand_launch.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QQuickWindow>
#include <QSocketNotifier>
#include <cmath>
#include <functional>

#include "platform/clock.hpp"
#include "ui/brand_visuals.hpp"

namespace ui {

namespace {
std::optional<double>& startNotBefore() {
  static std::optional<double> value;
  return value;
}
}  // namespace

std::optional<double> lockupStartNotBefore() { return startNotBefore(); }

double continuousSeconds() { return TimeSource::shared().continuousSeconds(); }

// One wait on CLOCK_BOOTTIME: a sleep of the machine counts, so a wait the
// sleep interrupted is over at the wake-up.
class ContinuousWait {
 public:
  // If the timer cannot be created, fd_ stays negative, start and stop do nothing and done is
  // never called.
  explicit ContinuousWait(std::function<void()> done) : done_(std::move(done)) {
    fd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
      std::uint64_t expirations = 0;
      // The read also clears the descriptor's readable state; without it the notifier would keep
      // firing. If the timer was stopped or set again after the event was queued, the read fails
      // and done is not called for the old wait.
      if (::read(fd_, &expirations, sizeof expirations) == sizeof expirations && done_) done_();
    });
  }
  ~ContinuousWait() {
    // The notifier goes first, so that it never watches a closed descriptor.
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  ContinuousWait(const ContinuousWait&) = delete;
  ContinuousWait& operator=(const ContinuousWait&) = delete;

  void start(double seconds) {
    if (fd_ < 0) return;
    // A zero value would disarm the timer; the shortest wait is a nanosecond.
    const auto ns = std::max<std::int64_t>(1, std::int64_t(std::llround(std::max(0.0, seconds) * 1e9)));
    // The interval stays zero, which makes the timer fire once. A wait of 1.5 s becomes 1 s and
    // 500,000,000 ns.
    itimerspec due{};
    due.it_value.tv_sec = time_t(ns / 1'000'000'000);
    due.it_value.tv_nsec = long(ns % 1'000'000'000);
    ::timerfd_settime(fd_, 0, &due, nullptr);
  }
  void stop() {
    if (fd_ < 0) return;
    itimerspec none{};
    ::timerfd_settime(fd_, 0, &none, nullptr);
  }

 private:
  std::function<void()> done_;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

BrandLaunchDriver::BrandLaunchDriver(QQuickItem* parent) : QQuickItem(parent) {
  inputs_.coldIntro = presentation::LaunchIntro::shortIntro;
  appearWait_ = std::make_unique<ContinuousWait>([this] { appearWaitEnded(); });
  maxWait_ = std::make_unique<ContinuousWait>([this] {
    if (!state_) return;
    // Passes the generation noted when this wait was started, which lets the state tell it from
    // that of a later intro.
    state_->maxDurationEnded(maxGeneration_);
    Q_EMIT frameChanged();
  });
}

BrandLaunchDriver::~BrandLaunchDriver() = default;

// Created on first use, so that inputs set before the item is shown are already in it.
presentation::BrandLaunchState& BrandLaunchDriver::state() {
  if (!state_) {
    state_.emplace(inputs_);
    state_->readyChanged(ready_, continuousSeconds());
  }
  return *state_;
}

// The inputs are read when an intro may start; one that changes meanwhile
// takes effect for the next.
#define BRAND_LAUNCH_INPUT(field, value)       \
  if ((field) == (value)) return;              \
  (field) = (value);                           \
  if (state_ && !state_->intro()) state_.reset(); \
  if (stillElapsed_ >= 0) showManualFrame();  \
  Q_EMIT inputsChanged();

// The macro's return leaves the setter itself, so an unchanged value emits nothing. A state with
// no intro running is dropped and built again by state() from the new inputs.
void BrandLaunchDriver::setIntroEnabled(bool on) { BRAND_LAUNCH_INPUT(inputs_.enabled, on) }
void BrandLaunchDriver::setContentSettles(bool on) { BRAND_LAUNCH_INPUT(inputs_.contentSettles, on) }
void BrandLaunchDriver::setReduceMotion(bool on) { BRAND_LAUNCH_INPUT(inputs_.reduceMotion, on) }
void BrandLaunchDriver::setMaxDuration(double seconds) {
  // Zero, negative, infinite and NaN values all become "no limit given", which maxDuration() reads
  // back as 0.
  const auto value = seconds > 0 && std::isfinite(seconds) ? std::optional<double>(seconds) : std::nullopt;
  BRAND_LAUNCH_INPUT(inputs_.maxDuration, value)
}
void BrandLaunchDriver::setColdIntro(const QString& name) {
  const auto kind = name == QLatin1String("full") ? presentation::LaunchIntro::full : presentation::LaunchIntro::shortIntro;
  BRAND_LAUNCH_INPUT(inputs_.coldIntro, kind)
}
#undef BRAND_LAUNCH_INPUT

QString BrandLaunchDriver::coldIntro() const {
  return inputs_.coldIntro == presentation::LaunchIntro::full ? QStringLiteral("full") : QStringLiteral("short");
}

void BrandLaunchDriver::setReady(bool ready) {
  if (ready == ready_) return;
  ready_ = ready;
  if (state_) {
    state_->readyChanged(ready, continuousSeconds());
    publishStartNotBefore();
  }
  Q_EMIT inputsChanged();
  Q_EMIT frameChanged();
}

void BrandLaunchDriver::setHoldsIntro(bool on) {
  if (on == holdsIntro_) return;
  holdsIntro_ = on;
  if (state_) state_->holdsIntroChanged(on);
  Q_EMIT inputsChanged();
  Q_EMIT frameChanged();
}

void BrandLaunchDriver::setTimeSource(TimeSource* source) {
  if (!source_.set(source, this, [this] { timeChanged(); })) return;
  timeChanged();
  Q_EMIT inputsChanged();
}

void BrandLaunchDriver::timeChanged() {
  const auto& time = source_.read();
  const double seconds = time.isStill() ? time.still() : -1;
  if (seconds == stillElapsed_) return;
  stillElapsed_ = seconds;
  if (seconds >= 0) {
    // Both waits must end here, or a timer still pending from the running mode could alter the
    // frozen intro.
    appearWait_->stop();
    maxWait_->stop();
    showManualFrame();
  } else {
    state_.reset();
    overlay_ = {};
    Q_EMIT frameChanged();
  }
  Q_EMIT inputsChanged();
}

void BrandLaunchDriver::showManualFrame() {
  // The cold intro as it stands `stillElapsed_` seconds after its start.
  state_.emplace(inputs_);
  state_->readyChanged(ready_, 0);
  // Started at time 0, so the still time is itself the moment to ask for: 1.2 gives the frame 1.2
  // s in. Nothing is published to the lockups and intros_ does not count it.
  state_->startIntro(inputs_.coldIntro, 0);
  overlay_ = state_->frame(stillElapsed_);
  Q_EMIT frameChanged();
}

QVariantMap BrandLaunchDriver::markPose() const { return toVariant(overlay_.frame.pose); }

void BrandLaunchDriver::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  if (change != ItemSceneChange) return;
  QObject::disconnect(windowShown_);
  if (!data.window) {
    onScreen(false);
    return;
  }
  windowShown_ = connect(data.window, &QWindow::visibleChanged, this, [this](bool shown) { onScreen(shown); });
  // A window that is already visible sends no visibleChanged, so its state is taken over here.
  if (data.window->isVisible()) onScreen(true);
}

// Leaving the screen stops only the appear wait; an intro that has started keeps its maximum wait.
void BrandLaunchDriver::onScreen(bool shown) {
  if (stillElapsed_ >= 0) return;
  if (!shown) {
    // The appear check belongs to one stay on screen.
    appearWait_->stop();
    return;
  }
  const double now = continuousSeconds();
  // The state answers with a moment on the clock, while the timer takes a length of time: due at
  // 100.4 with now at 100 waits 0.4 s.
  if (auto due = state().appeared(now)) appearWait_->start(*due - now);
}

void BrandLaunchDriver::appearWaitEnded() {
  if (stillElapsed_ >= 0) return;
  started(state().appearWaitEnded(continuousSeconds()));
}

void BrandLaunchDriver::started(std::optional<double> due) {
  if (!due) return;
  ++intros_;
  maxGeneration_ = state_->generation();
  maxWait_->start(*due - continuousSeconds());
  publishStartNotBefore();
  // A negative value lets the first advance through the reduce-motion limit. After that, a tick
  // 0.02 s after the last drawn frame is skipped and one 0.04 s after it draws.
  lastAdvance_ = -1;
  advance();
}

void BrandLaunchDriver::publishStartNotBefore() {
  // Written only when the state has a value, so an earlier intro's moment stays until another
  // replaces it.
  if (state_ && state_->lockupStartNotBefore()) startNotBefore() = state_->lockupStartNotBefore();
}

void BrandLaunchDriver::advance() {
  // playing() also guarantees that state_ exists for the frame call below.
  if (stillElapsed_ >= 0 || !playing()) return;
  const double now = continuousSeconds();
  // Under reduce motion the overlay changes at most 30 times a second.
  if (inputs_.reduceMotion && lastAdvance_ >= 0 && now - lastAdvance_ < 1.0 / 30) return;
  lastAdvance_ = now;
  overlay_ = state_->frame(now);
  Q_EMIT frameChanged();
}

void BrandLaunchDriver::tap() {
  if (!state_) return;
  state_->tap();
  Q_EMIT frameChanged();
}

}  // namespace ui
