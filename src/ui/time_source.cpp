/*
 * Gives QML and C++ the current time in seconds from a clock that can be replaced for the whole
 * process. While a TimeSource is still, its readings all return the one fixed value and no clock
 * is asked.
 */
#include "ui/time_source.hpp"

#include <chrono>

namespace ui {

namespace {

const platform::Clock*& sharedClock() {
  static const platform::Clock* clock = nullptr;
  return clock;
}

const platform::Clock& clock() {
  // Lives as long as the process, so that a window closing after the
  // application's end still reads a clock.
  static const platform::SystemClock system;
  const auto* shared = sharedClock();
  return shared ? *shared : system;
}

template <typename TimePoint>
double seconds(TimePoint t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

TimeSource::TimeSource(QObject* parent) : QObject(parent) {}

const TimeSource& TimeSource::shared() {
  // Never deleted, so it stays usable during static destruction.
  static const TimeSource* source = new TimeSource;
  return *source;
}

// The pointer is kept without ownership, so the clock must outlive every reading; null returns to
// the system clock.
void TimeSource::shareClock(const platform::Clock* clock) { sharedClock() = clock; }

void TimeSource::setStill(double seconds) {
  if (seconds == still_) return;
  still_ = seconds;
  Q_EMIT changed();
}

double TimeSource::wallSeconds() const { return isStill() ? still_ : seconds(clock().wallNow()); }
double TimeSource::uptimeSeconds() const { return isStill() ? still_ : seconds(clock().uptimeNow()); }
double TimeSource::continuousSeconds() const { return isStill() ? still_ : seconds(clock().continuousNow()); }
double TimeSource::referenceSeconds() const {
  return isStill() ? still_ : platform::secondsSinceReferenceDate(clock().wallNow());
}

}  // namespace ui
