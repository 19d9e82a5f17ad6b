#pragma once
// The connection lane: a blue curve from the phone to this Mac ending in a
// fin, drawn at three sizes. Everything that moves is a pure function of the
// seconds on one clock and of the moment the lane settled; the view only
// draws the frame it is handed.
#include <optional>
#include <string_view>

#include "presentation/motion.hpp"

namespace presentation {

enum class LaneSize { inlineGlyph, cardPhone, cardMac };
enum class LaneDirection { toMac, returning, reach };

struct LanePoint {
  double x = 0, y = 0;
  bool operator==(const LanePoint&) const = default;
};

struct LaneGeometry {
  double canvasWidth = 0, canvasHeight = 0;
  LanePoint origin, p0, c1, c2, p3;
  double trackWidth = 0, highlightWidth = 0, connectingOpacity = 0;
  double finX = 0, finY = 0, finWidth = 0, finHeight = 0;  // the box the fin turns in
  std::string_view finImage;
  LanePoint finImageOffset;
  double finImageWidth = 0, finImageHeight = 0;
};
const LaneGeometry& laneGeometry(LaneSize size);

// The lane's tracks, built once per process.
namespace laneTracks {
const MotionTrack& highlightStart();
const MotionTrack& highlightLength();
const MotionTrack& cardWiggle();
const MotionTrack& inlineWiggle();
const MotionTrack& reachDraw();
const MotionTrack& reachShift();
const MotionTrack& reachTurn();
const MotionTrack& settle();
const MotionTrack& flourish();
}  // namespace laneTracks

constexpr double laneLoop = 2.4, laneSettle = 0.8, laneFlourish = 0.6, laneFlourishDelay = 0.35;

struct LaneInputs {
  LaneSize size = LaneSize::inlineGlyph;
  LaneDirection direction = LaneDirection::toMac;
  bool connecting = true;
  bool flourishOnAppear = false;
  bool reduceMotion = false;
};

// The lane's own state, in seconds of one monotonic clock.
struct LaneClock {
  double start = 0;
  std::optional<double> connectedAt;
  // A lane coming on screen at `now`.
  static LaneClock appear(const LaneInputs& inputs, double now);
  // `connecting` took a new value (never called for the first one).
  void connectingChanged(bool connecting, double now);
  bool operator==(const LaneClock&) const = default;
};

struct LaneHighlight {
  double start = 0, length = 0;
  bool operator==(const LaneHighlight&) const = default;
};

struct LaneFrame {
  std::optional<LaneHighlight> highlight;  // only when longer than 0.0005
  double finTurn = 0;                      // radians, clockwise on screen
  double drawnTo = 1;                      // trim end, 0-1
  double finShift = 0;                     // canvas points
  double trackOpacity = 1;
  bool operator==(const LaneFrame&) const = default;
};

LaneFrame laneFrame(const LaneInputs& inputs, const LaneClock& clock, double now);
// Whether the lane's timeline runs when evaluated at `now`: never under
// reduce motion; always while connecting; settled only while a settle is
// due or under way.
bool laneAnimates(const LaneInputs& inputs, const LaneClock& clock, double now);
// The inline lane of a returning connection is drawn turned half a turn.
bool laneTurnedHalf(const LaneInputs& inputs);

// The curve in view coordinates (origin added, scaled), and the same
// curve cut to a range of its arc length, still one cubic segment.
struct LaneCubic {
  LanePoint p0, c1, c2, p3;
  bool operator==(const LaneCubic&) const = default;
};
LaneCubic laneCurve(LaneSize size, double scale);
LaneCubic trimCubic(const LaneCubic& curve, double from, double to);
// The curve's parameter at a fraction of its arc length.
double cubicParameterAtFraction(const LaneCubic& curve, double fraction);
LanePoint cubicPoint(const LaneCubic& curve, double t);

}  // namespace presentation
