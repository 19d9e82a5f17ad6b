/*
 * Turns elapsed time into the sea's shader time, one value per tick. Parameter changes and the
 * visibility and software-rendering notices pass through reconfigure, which joins or leaves the
 * shared decoration clock as frameRate is above zero or not. The clock's calls to offer are then
 * thinned to the sea's own interval before tick computes a value.
 */
#include "ui/sea_clock.hpp"

#include "ui/sidebar_glow_item.hpp"

namespace ui {

SeaClock::SeaClock(QObject* parent) : QObject(parent) {
  since_.start();
  auto& watcher = ApplicationVisibility::instance();
  windowShows_ = watcher.visible();
  connect(&watcher, &ApplicationVisibility::visibleChanged, this, [this](bool visible) {
    windowShows_ = visible;
    reconfigure();
    Q_EMIT paramsChanged();
  });
  connect(&RenderingNotice::instance(), &RenderingNotice::softwareRenderingFound, this, [this] {
    reconfigure();
    Q_EMIT paramsChanged();
  });
  reconfigure();
  tick();  // the first frame, still or not
}

SeaClock::~SeaClock() {
  if (following_) DecorationClient::follow(this, false);
}

void SeaClock::setSpeed(double v) {
  if (v == params_.speed) return;
  params_.speed = v;
  reconfigure();
  // A still sea gets no ticks from the shared clock, so its value has to be renewed here.
  if (params_.still) tick();
  Q_EMIT paramsChanged();
}

void SeaClock::setStill(bool v) {
  if (v == params_.still) return;
  params_.still = v;
  reconfigure();
  tick();
  Q_EMIT paramsChanged();
}

void SeaClock::setStillTime(double v) {
  if (v == params_.stillTime) return;
  params_.stillTime = v;
  if (params_.still) tick();
  Q_EMIT paramsChanged();
}

void SeaClock::setPaused(bool v) {
  if (v == params_.paused) return;
  params_.paused = v;
  reconfigure();
  Q_EMIT paramsChanged();
}

void SeaClock::setLowPower(bool v) {
  if (v == params_.lowPower) return;
  params_.lowPower = v;
  reconfigure();
  Q_EMIT paramsChanged();
}

double SeaClock::frameRate() const {
  return windowShows_ ? presentation::seaFrameRate(params_, DecorationTicker::softwareRendering()) : 0;
}

void SeaClock::reconfigure() {
  const bool moving = frameRate() > 0;
  if (!moving && !following_) return;
  // Joining again takes a changed rate.
  if (moving && !following_) lastNs_ = -1;
  following_ = moving;
  DecorationClient::follow(this, moving);
}

// Seconds between frames: a rate of 20 gives 0.05. A rate of 0 gives 1, which avoids dividing by
// zero.
double SeaClock::interval() const {
  const double rate = frameRate();
  return rate > 0 ? 1 / rate : 1;
}

void SeaClock::offer(qint64 nowNs) {
  if (takeTick(lastNs_, nowNs, interval())) tick();
}

void SeaClock::tick() {
  const double next = presentation::seaShaderTime(params_, since_.nsecsElapsed() / 1e9);
  ticks_ += 1;
  if (next != time_) time_ = next;
  // Sent even when time_ stays the same, because it also announces the new value of ticks.
  Q_EMIT timeChanged();
}

}  // namespace ui
