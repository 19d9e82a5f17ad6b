/*
 * Turns time into animated values by finding the two values around a moment and easing between
 * them. Tracks look up a percent, which a clock can supply, while sequences add up step durations
 * and take seconds directly.
 */
#include "presentation/motion.hpp"

#include <algorithm>
#include <cmath>

namespace presentation {

namespace {

// x is time along the curve, not its parameter, so the parameter t that yields x is solved for
// first and y is then read at that t.
double bezierProgress(const MotionEase::Bezier& b, double x) {
  if (!(x > 0)) return 0;  // also a NaN: the start
  if (x >= 1) return 1;
  auto curve = [](double t, double p1, double p2) {
    const double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
  };
  double t = x;
  for (int step = 0; step < 8; ++step) {
    const double error = curve(t, b.x1, b.x2) - x;
    if (std::abs(error) < 1e-6) return curve(t, b.y1, b.y2);
    const double u = 1 - t;
    const double slope = 3 * u * u * b.x1 + 6 * u * t * (b.x2 - b.x1) + 3 * t * t * (1 - b.x2);
    // A nearly flat slope would throw the Newton step far off, so the bisection below takes over.
    if (std::abs(slope) < 1e-6) break;
    t -= error / slope;
  }
  double low = 0, high = 1;
  t = x;
  for (int step = 0; step < 30; ++step) {
    const double at = curve(t, b.x1, b.x2);
    if (std::abs(at - x) < 1e-6) break;
    if (at < x) low = t;
    else high = t;
    t = (low + high) / 2;
  }
  return curve(t, b.y1, b.y2);
}

}  // namespace

double MotionEase::progress(double x) const {
  if (std::holds_alternative<Linear>(kind)) return x;
  if (std::holds_alternative<Hold>(kind)) return 0;
  return bezierProgress(std::get<Bezier>(kind), x);
}

double MotionTrack::value(double percent) const {
  if (keys.empty()) return 0;
  if (percent <= keys.front().percent) return keys.front().value;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    const auto& a = keys[i];
    const auto& b = keys[i + 1];
    // The earlier key's ease shapes the segment. Where two keys share a percent, the later one
    // applies from that percent on, giving a jump.
    if (b.percent > percent) {
      const double t = (percent - a.percent) / std::max(b.percent - a.percent, 0.0001);
      return a.value + a.ease.progress(t) * (b.value - a.value);
    }
  }
  return keys.back().value;
}

double MotionClock::percentAfter(double elapsed) const {
  elapsed = std::max(0.0, elapsed);
  // A loop wraps to 0 at exactly one duration, where a single run stays at 100.
  if (loops) return std::fmod(elapsed, duration) / duration * 100;
  return std::min(1.0, elapsed / duration) * 100;
}

double KeyframeSequence::totalDuration() const {
  double total = 0;
  for (const auto& step : steps) total += step.duration;
  return total;
}

double KeyframeSequence::value(double elapsed) const {
  double from = initial;
  double begin = 0;
  for (const auto& step : steps) {
    // The strict comparison skips zero-length steps, which jump straight to their target and never
    // reach the division.
    if (elapsed < begin + step.duration) {
      if (elapsed <= begin) return from;
      const double t = (elapsed - begin) / step.duration;
      return from + step.ease.progress(t) * (step.target - from);
    }
    from = step.target;
    begin += step.duration;
  }
  return from;
}

}  // namespace presentation
