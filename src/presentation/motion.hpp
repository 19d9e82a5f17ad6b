#pragma once
// Keyframe tracks for the host's hand-made animations. A clock turns a time
// into a percent of the animation; a track turns the percent into a value.
// Pure and allocation-free once a track is built.
#include <chrono>
#include <initializer_list>
#include <variant>
#include <vector>

#include "platform/clock.hpp"

namespace presentation {

struct MotionEase {
  struct Bezier {
    double x1 = 0, y1 = 0, x2 = 1, y2 = 1;
    bool operator==(const Bezier&) const = default;
  };
  struct Linear {
    bool operator==(const Linear&) const = default;
  };
  struct Hold {
    bool operator==(const Hold&) const = default;
  };
  std::variant<Bezier, Linear, Hold> kind = Linear{};

  static MotionEase bezier(double x1, double y1, double x2, double y2) { return {Bezier{x1, y1, x2, y2}}; }
  static MotionEase linear() { return {Linear{}}; }
  static MotionEase hold() { return {Hold{}}; }
  // The named curves of the window's animations.
  static MotionEase easeOut() { return bezier(0, 0, 0.58, 1); }
  static MotionEase easeInOut() { return bezier(0.42, 0, 0.58, 1); }

  double progress(double x) const;
  bool operator==(const MotionEase&) const = default;
};

struct MotionTrack {
  struct Key {
    double percent = 0;
    double value = 0;
    MotionEase ease;
    bool operator==(const Key&) const = default;
  };
  std::vector<Key> keys;  // ascending percent; not sorted here

  MotionTrack() = default;
  MotionTrack(std::initializer_list<Key> list) : keys(list) {}
  double value(double percent) const;
  bool operator==(const MotionTrack&) const = default;
};

struct MotionClock {
  double duration = 1;  // seconds, > 0
  bool loops = false;

  // The percent reached after seconds already elapsed (negative counts as 0).
  double percentAfter(double elapsedSeconds) const;
};

// A sequence of timed keyframes as the window's view animations run them:
// each moves the value from where the last one left it to its target over
// its duration along its curve.
struct KeyframeSequence {
  struct Step {
    double target = 0;
    double duration = 0;  // seconds
    MotionEase ease;
  };
  double initial = 0;
  std::vector<Step> steps;

  double totalDuration() const;
  // The value `elapsed` seconds after the trigger; the last target after the end.
  double value(double elapsed) const;
};

}  // namespace presentation
