/*
 * Turns a lane's inputs, its clock and the current time into one frame, and supplies the curve to
 * draw it on. While connecting, laneFrame reads looping tracks timed from clock.start; afterwards
 * it reads a one-shot track timed from clock.connectedAt. The tracks and geometry rows are built
 * on first use and then stay constant, so the only changing state is the clock the caller owns.
 * The rest is curve arithmetic: laneCurve places a size's cubic on the scaled canvas and trimCubic
 * cuts a piece from it by arc length.
 */
#include "presentation/connection_lane.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace presentation {

namespace {

LaneGeometry makeGeometry(LaneSize size) {
  LaneGeometry g;
  switch (size) {
    case LaneSize::inlineGlyph:
      g.canvasWidth = 30, g.canvasHeight = 14;
      g.origin = {1.5, 6.8}, g.p0 = {0, 2.2}, g.c1 = {6.5, 5.4}, g.c2 = {14.5, 5.2}, g.p3 = {22, 0};
      g.trackWidth = 1.8, g.highlightWidth = 2.0, g.connectingOpacity = 0.45;
      // The box is centred on the curve's end: 16.5 + 7 and 0.8 + 6 equal origin + p3 = (23.5,
      // 6.8). Moving one means moving the other.
      g.finX = 16.5, g.finY = 0.8, g.finWidth = 14, g.finHeight = 12;
      g.finImage = "LanePartFinInline", g.finImageOffset = {6.6, 0.9}, g.finImageWidth = 7, g.finImageHeight = 8;
      break;
    case LaneSize::cardPhone:
      g.canvasWidth = 338, g.canvasHeight = 120;
      g.origin = {54.6, 65}, g.p0 = {0, 10.4}, g.c1 = {65, 33.8}, g.c2 = {135.2, 31.2}, g.p3 = {192.4, 0};
      g.trackWidth = 4.2, g.highlightWidth = 4.8, g.connectingOpacity = 0.35;
      g.finX = 223.7, g.finY = 46.3, g.finWidth = 44, g.finHeight = 40;
      g.finImage = "LanePartFinCard", g.finImageOffset = {20.7, 1.8}, g.finImageWidth = 23, g.finImageHeight = 28;
      break;
    case LaneSize::cardMac:
      g.canvasWidth = 338, g.canvasHeight = 120;
      // The phone card's curve mirrored across the 338-point canvas: each x becomes 192.4 - x (65
      // gives 127.4), the origin 338 - 54.6 - 192.4 = 91 and the fin box 338 - 223.7 - 44 = 70.3.
      // Change both rows together. p3 stays the end at the fin, so this curve runs right to left.
      g.origin = {91, 65}, g.p0 = {192.4, 10.4}, g.c1 = {127.4, 33.8}, g.c2 = {57.2, 31.2}, g.p3 = {0, 0};
      g.trackWidth = 4.2, g.highlightWidth = 4.8, g.connectingOpacity = 0.35;
      g.finX = 70.3, g.finY = 46.3, g.finWidth = 44, g.finHeight = 40;
      g.finImage = "LanePartFinCardMac", g.finImageOffset = {1.2, 1.8}, g.finImageWidth = 23, g.finImageHeight = 28;
      break;
  }
  return g;
}

const MotionEase E = MotionEase::easeInOut();
MotionEase bz(double a, double b, double c, double d) { return MotionEase::bezier(a, b, c, d); }
const MotionEase L = MotionEase::linear();

}  // namespace

const LaneGeometry& laneGeometry(LaneSize size) {
  // The rows must stand in the order of LaneSize's enumerators, whose value is the index.
  static const std::array<LaneGeometry, 3> rows{makeGeometry(LaneSize::inlineGlyph), makeGeometry(LaneSize::cardPhone),
                                                 makeGeometry(LaneSize::cardMac)};
  return rows[static_cast<std::size_t>(size)];
}

namespace laneTracks {

// Two passes per loop, keyed at the same percentages as highlightLength so that the pair stays in
// step. In the first pass the front reaches the end (0.82 + 0.18 = 1) and the tail then closes up
// to it. The length is 0 from 45.833 to 50, which hides the return to 0. The second pass stops
// with its front at 0.7402 + 0.2531 = 0.9933.
const MotionTrack& highlightStart() {
  static const MotionTrack track{{0, 0, bz(0.5, 0, 0.5, 1)},          {10.417, 0, bz(0.434, 0, 0.672, 0.649)},
                                 {35.417, 0.82, bz(0.292, 0.593, 0.614, 1)}, {45.833, 1.0, MotionEase::hold()},
                                 {50, 0, bz(0.5, 0, 0.5, 1)},         {60.417, 0, bz(0.434, 0, 0.672, 0.649)},
                                 {85.417, 0.607, bz(0.292, 0.593, 0.614, 1)}, {95.833, 0.7402, L},
                                 {100, 0.7402, L}};
  return track;
}

const MotionTrack& highlightLength() {
  static const MotionTrack track{{0, 0, bz(0.5, 0, 0.5, 1)},           {10.417, 0.18, bz(0.434, 0, 0.672, 0.649)},
                                 {35.417, 0.18, bz(0.292, 0.593, 0.614, 1)}, {45.833, 0, MotionEase::hold()},
                                 {50, 0, bz(0.5, 0, 0.5, 1)},          {60.417, 0.1788, bz(0.434, 0, 0.672, 0.649)},
                                 {85.417, 0.3863, bz(0.292, 0.593, 0.614, 1)}, {95.833, 0.2531, L},
                                 {100, 0.2531, L}};
  return track;
}

const MotionTrack& cardWiggle() {
  static const MotionTrack track{{0, 0, E}, {25, 0.157, E}, {50, -0.157, E}, {75, 0.157, E}, {100, 0.121, L}};
  return track;
}

const MotionTrack& inlineWiggle() {
  static const MotionTrack track{{0, 0, E}, {25, 0.209, E}, {50, -0.209, E}, {75, 0.209, E}, {100, 0.161, L}};
  return track;
}

// Shares the 58.333 key with reachShift and reachTurn: 1.4 s into the 2.4 s loop the line is
// complete, the fin has arrived, and only then does it swing.
const MotionTrack& reachDraw() {
  static const MotionTrack track{{0, 0.35, E}, {58.333, 1.0, L}, {100, 1.0, L}};
  return track;
}

const MotionTrack& reachShift() {
  static const MotionTrack track{{0, -14, E}, {58.333, 0, L}, {100, 0, L}};
  return track;
}

const MotionTrack& reachTurn() {
  static const MotionTrack track{{0, 0, L}, {58.333, 0, E}, {65.833, -0.279, E}, {74.167, 0.14, E}, {83.333, 0, L},
                                 {100, 0, L}};
  return track;
}

const MotionTrack& settle() {
  static const MotionTrack track{{0, 0, E}, {25, -0.454, E}, {50, 0.209, E}, {75, 0, L}, {100, 0, L}};
  return track;
}

const MotionTrack& flourish() {
  static const MotionTrack track{{0, 0, E}, {30, 0.419, E}, {63.333, -0.175, E}, {100, 0, L}};
  return track;
}

}  // namespace laneTracks

LaneClock LaneClock::appear(const LaneInputs& inputs, double now) {
  LaneClock clock;
  clock.start = now;
  // The moment lies 0.35 s ahead, so the flourish waits until then. Without it connectedAt stays
  // absent and the lane appears at rest.
  if (inputs.flourishOnAppear && !inputs.connecting) clock.connectedAt = now + laneFlourishDelay;
  return clock;
}

void LaneClock::connectingChanged(bool connecting, double now) {
  // Going back to connecting needs no reset: laneFrame ignores connectedAt then, and the loop goes
  // on counting from the original start.
  if (!connecting) connectedAt = now;
}

LaneFrame laneFrame(const LaneInputs& inputs, const LaneClock& clock, double now) {
  LaneFrame frame;
  frame.trackOpacity = inputs.connecting ? laneGeometry(inputs.size).connectingOpacity : 1;
  // Returns after the opacity is set, so a still lane keeps its dimmer track while connecting.
  if (inputs.reduceMotion) return frame;
  if (inputs.connecting) {
    const double p = MotionClock{laneLoop, true}.percentAfter(now - clock.start);
    if (inputs.direction == LaneDirection::reach) {
      frame.finTurn = laneTracks::reachTurn().value(p);
      frame.drawnTo = laneTracks::reachDraw().value(p);
      frame.finShift = laneTracks::reachShift().value(p);
      return frame;
    }
    const LaneHighlight highlight{laneTracks::highlightStart().value(p), laneTracks::highlightLength().value(p)};
    if (highlight.length > 0.0005) frame.highlight = highlight;
    frame.finTurn = inputs.size == LaneSize::inlineGlyph ? laneTracks::inlineWiggle().value(p)
                                                          : laneTracks::cardWiggle().value(p);
    return frame;
  }
  // With no settling moment, 1 s stands in: 125 % of settle and about 167 % of flourish, both past
  // the last key, whose value is 0.
  const double since = clock.connectedAt ? now - *clock.connectedAt : 1;
  frame.finTurn = inputs.flourishOnAppear ? laneTracks::flourish().value(since / laneFlourish * 100)
                                          : laneTracks::settle().value(since / laneSettle * 100);
  return frame;
}

// A connectedAt still ahead gives a negative difference, which passes the test too, so the
// timeline runs through the flourish's delay.
bool laneAnimates(const LaneInputs& inputs, const LaneClock& clock, double now) {
  if (inputs.reduceMotion) return false;
  if (inputs.connecting) return true;
  // Both settle tracks rest from 0.6 s on.
  return clock.connectedAt && now - *clock.connectedAt <= 0.6;
}

bool laneTurnedHalf(const LaneInputs& inputs) {
  return inputs.direction == LaneDirection::returning && inputs.size == LaneSize::inlineGlyph;
}

LaneCubic laneCurve(LaneSize size, double scale) {
  const auto& g = laneGeometry(size);
  auto at = [&](LanePoint p) { return LanePoint{(p.x + g.origin.x) * scale, (p.y + g.origin.y) * scale}; };
  return {at(g.p0), at(g.c1), at(g.c2), at(g.p3)};
}

LanePoint cubicPoint(const LaneCubic& c, double t) {
  const double u = 1 - t;
  const double a = u * u * u, b = 3 * u * u * t, d = 3 * u * t * t, e = t * t * t;
  return {a * c.p0.x + b * c.c1.x + d * c.c2.x + e * c.p3.x, a * c.p0.y + b * c.c1.y + d * c.c2.y + e * c.p3.y};
}

// Equal parameter steps do not cover equal lengths, so the curve is measured as 64 chords. With p0
// = c1 = (0, 0) and c2 = p3 = (100, 0), a quarter of the length lies near t = 0.326, not 0.25.
double cubicParameterAtFraction(const LaneCubic& curve, double fraction) {
  constexpr int chords = 64;
  std::array<double, chords + 1> lengths{};
  LanePoint last = curve.p0;
  for (int i = 1; i <= chords; ++i) {
    const LanePoint p = cubicPoint(curve, double(i) / chords);
    lengths[i] = lengths[i - 1] + std::hypot(p.x - last.x, p.y - last.y);
    last = p;
  }
  const double total = lengths[chords];
  // A curve collapsed to a point has no length to divide by.
  if (total <= 0) return std::clamp(fraction, 0.0, 1.0);
  const double target = std::clamp(fraction, 0.0, 1.0) * total;
  const auto it = std::lower_bound(lengths.begin(), lengths.end(), target);
  if (it == lengths.begin()) return 0;
  if (it == lengths.end()) return 1;
  // Here lengths[i - 1] < target <= lengths[i], so the answer is interpolated inside chord i.
  const auto i = std::size_t(it - lengths.begin());
  const double span = lengths[i] - lengths[i - 1];
  const double within = span > 0 ? (target - lengths[i - 1]) / span : 0;
  return (double(i - 1) + within) / chords;
}

namespace {

LanePoint lerp(LanePoint a, LanePoint b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// The part of the curve from parameter 0 to t.
LaneCubic headOf(const LaneCubic& c, double t) {
  // De Casteljau's construction: the first point of each round of interpolation is a control point
  // of the head.
  const LanePoint ab = lerp(c.p0, c.c1, t), bc = lerp(c.c1, c.c2, t), cd = lerp(c.c2, c.p3, t);
  const LanePoint abc = lerp(ab, bc, t), bcd = lerp(bc, cd, t);
  return {c.p0, ab, abc, lerp(abc, bcd, t)};
}

// The part of the curve from parameter t to 1.
LaneCubic tailOf(const LaneCubic& c, double t) {
  // The same rounds as in headOf, keeping the last point of each instead.
  const LanePoint ab = lerp(c.p0, c.c1, t), bc = lerp(c.c1, c.c2, t), cd = lerp(c.c2, c.p3, t);
  const LanePoint abc = lerp(ab, bc, t), bcd = lerp(bc, cd, t);
  return {lerp(abc, bcd, t), bcd, cd, c.p3};
}

}  // namespace

LaneCubic trimCubic(const LaneCubic& curve, double from, double to) {
  from = std::clamp(from, 0.0, 1.0);
  // Needs the clamped `from` as its lower bound; a reversed range becomes an empty one at `from`.
  to = std::clamp(to, from, 1.0);
  const double t1 = cubicParameterAtFraction(curve, to);
  const double t0 = cubicParameterAtFraction(curve, from);
  LaneCubic head = t1 >= 1 ? curve : headOf(curve, t1);
  // Also keeps the division below from meeting t1 = 0. With t0 = 0.2 and t1 = 0.8 the cut falls at
  // 0.25 of the head.
  if (t0 <= 0 || t1 <= 0) return t1 <= 0 ? LaneCubic{curve.p0, curve.p0, curve.p0, curve.p0} : head;
  // t0 measured on the original curve, re-expressed on the head's parameter.
  return tailOf(head, t0 / t1);
}

}  // namespace presentation
