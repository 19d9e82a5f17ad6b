/*
 * Computes the HUD's shapes, colours and poses as plain values, sampling keyframe tracks at the
 * time the caller passes in. Layout is worked out on a 22-unit grid and scaled to the requested
 * size, while motion comes separately as scales, opacities, angles and trims to apply to it. No
 * clock is read and no progress is stored, so equal inputs give equal results. The only lasting
 * data are constant tables, built on first use and returned by reference.
 */
#include "presentation/hud_artwork.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "task/hud_timeline.hpp"

namespace presentation {

// Each command writes its own trailing space, and the last one is removed at the end. A move to
// (1, 2) followed by a close gives "M 1.0000 2.0000 Z"; an empty path gives an empty string.
std::string svgPathData(const HUDPath& path) {
  std::string out;
  char buffer[160];
  for (const auto& c : path) {
    switch (c.kind) {
      case HUDPathCommand::Kind::move:
        std::snprintf(buffer, sizeof buffer, "M %.4f %.4f ", c.to.x, c.to.y);
        break;
      case HUDPathCommand::Kind::line:
        std::snprintf(buffer, sizeof buffer, "L %.4f %.4f ", c.to.x, c.to.y);
        break;
      case HUDPathCommand::Kind::cubic:
        std::snprintf(buffer, sizeof buffer, "C %.4f %.4f %.4f %.4f %.4f %.4f ", c.control1.x, c.control1.y,
                      c.control2.x, c.control2.y, c.to.x, c.to.y);
        break;
      case HUDPathCommand::Kind::close:
        std::snprintf(buffer, sizeof buffer, "Z ");
        break;
    }
    out += buffer;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

std::string_view rawValue(HUDStatusKind kind) {
  switch (kind) {
    case HUDStatusKind::done: return "done";
    case HUDStatusKind::stopped: return "stopped";
    case HUDStatusKind::blocked: return "blocked";
    case HUDStatusKind::failed: return "failed";
    case HUDStatusKind::partial: return "partial";
    case HUDStatusKind::needsAction: return "needsAction";
    case HUDStatusKind::paused: return "paused";
  }
  return "done";
}

// `partial` shares the colours of `done`, and `paused` those of `needsAction`, so only the glyph
// tells them apart. Only `blocked` asks for the triangle.
std::optional<HUDStatusStyle> hudStatusStyle(HUDStatusKind kind) {
  const HUDColor green{34, 197, 94, 1}, deepGreen{3, 166, 63, 1};
  const HUDColor blue{59, 130, 246, 1}, deepBlue{37, 99, 235, 1};
  switch (kind) {
    case HUDStatusKind::done:
    case HUDStatusKind::partial: return HUDStatusStyle{green, green, deepGreen, false};
    case HUDStatusKind::stopped: return HUDStatusStyle{{239, 68, 68, 1}, {248, 113, 113, 1}, {220, 38, 38, 1}, false};
    case HUDStatusKind::blocked: return HUDStatusStyle{{245, 158, 11, 1}, {245, 158, 11, 1}, {214, 127, 0, 1}, true};
    case HUDStatusKind::needsAction:
    case HUDStatusKind::paused: return HUDStatusStyle{deepBlue, blue, deepBlue, false};
    case HUDStatusKind::failed: return std::nullopt;
  }
  return std::nullopt;
}

HUDStatusMotion hudStatusMotion(HUDStatusKind kind, double elapsed, bool still) {
  // A still badge is sampled at the arrival time, so it shows the settled pose rather than the
  // first frame.
  const double t = still ? hudStatusArrivalSeconds : elapsed;
  HUDStatusMotion m;
  m.badgeScale = HUDKeyframes::iconPop().value(t);
  // `failed` has no badge style, so it takes only the pop scale and leaves the other fields at
  // their defaults.
  if (kind != HUDStatusKind::failed) {
    m.haloScale = HUDKeyframes::haloScale().value(t);
    m.haloOpacity = HUDKeyframes::haloOpacity().value(t);
    // Each kind animates just its own glyph: the others get the resting value, 1 for trim and
    // scale and 0 for rotation.
    m.checkTrim = kind == HUDStatusKind::done ? HUDKeyframes::checkDraw().value(t) : 1;
    m.stopScale = kind == HUDStatusKind::stopped ? HUDKeyframes::stopPop().value(t) : 1;
    m.glyphOpacity = HUDKeyframes::glyphFade().value(t);
    m.rotationDegrees = kind == HUDStatusKind::blocked ? HUDKeyframes::blockedShake().value(t) : 0;
  }
  m.moving = !still && !(std::isfinite(t) && t >= hudStatusArrivalSeconds);
  return m;
}

// For the 9 by 6.2 box that the layout uses at unit 1, the stroke starts 3.2 down the left side,
// turns 3.1 along the bottom and ends at the top right corner.
std::vector<HUDPoint> hudCheck(const ScreenRect& r) {
  return {{r.x, r.y + r.height * 3.2 / 6.2}, {r.x + r.width * 3.1 / 9, r.maxY()}, {r.maxX(), r.y}};
}

HUDPath hudWarningTriangle(const ScreenRect& r) {
  // The outline is drawn in a 19.838 by 18.3 frame and stretched separately along each axis, so a
  // rectangle of other proportions distorts it. Two control points lie 0.581 outside that frame,
  // but the rounded corners they shape reach only about to its sides.
  const double sx = r.width / 19.838, sy = r.height / 18.3;
  auto p = [&](double x, double y) { return HUDPoint{r.x + x * sx, r.y + y * sy}; };
  using K = HUDPathCommand::Kind;
  auto curve = [&](HUDPoint to, HUDPoint c1, HUDPoint c2) { return HUDPathCommand{K::cubic, to, c1, c2}; };
  return {{K::move, p(9.919, 0), {}, {}},
          curve(p(12.019, 1.3), p(10.819, 0), p(11.519, 0.5)),
          {K::line, p(19.519, 14.7), {}, {}},
          curve(p(17.419, 18.3), p(20.419, 16.3), p(19.319, 18.3)),
          {K::line, p(2.419, 18.3), {}, {}},
          curve(p(0.319, 14.7), p(0.519, 18.3), p(-0.581, 16.3)),
          {K::line, p(7.819, 1.3), {}, {}},
          curve(p(9.919, 0), p(8.319, 0.5), p(9.019, 0)),
          {K::close, {}, {}, {}}};
}

HUDPath hudHalfDisc(const ScreenRect& r) {
  // Two quarter arcs as cubics: bottom, leftmost, top.
  const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
  // The shorter side sets the radius, so the disc stays round and centred in a rectangle that
  // isn't square.
  const double radius = std::min(r.width, r.height) / 2;
  // The usual factor for approximating a quarter circle with one cubic.
  const double k = 0.5522847498 * radius;
  using K = HUDPathCommand::Kind;
  return {{K::move, {cx, cy}, {}, {}},
          {K::line, {cx, cy + radius}, {}, {}},
          {K::cubic, {cx - radius, cy}, {cx - k, cy + radius}, {cx - radius, cy + k}},
          {K::cubic, {cx, cy - radius}, {cx - radius, cy - k}, {cx - k, cy - radius}},
          {K::close, {}, {}, {}}};
}

std::vector<HUDPoint> trimmedPolyline(const std::vector<HUDPoint>& points, double fraction) {
  // Written as a negated comparison so that a NaN fraction also yields nothing.
  if (points.empty() || !(fraction > 0)) return {};
  double total = 0;
  for (std::size_t i = 1; i < points.size(); ++i)
    total += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
  // Points that all coincide have no length to divide, so they come back whole for any positive
  // fraction.
  if (fraction >= 1 || total <= 0) return points;
  double left = total * fraction;
  std::vector<HUDPoint> out{points.front()};
  for (std::size_t i = 1; i < points.size(); ++i) {
    const auto& a = points[i - 1];
    const auto& b = points[i];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    // Walks the legs until the remaining length falls inside one, then cuts there. For (0,0),
    // (3,0), (3,4) at 0.5, the total is 7 and 3.5 is wanted: the first leg uses 3, and 0.5 of the
    // next 4 ends the line at (3, 0.5).
    if (length >= left) {
      const double f = length > 0 ? left / length : 0;
      out.push_back({a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f});
      return out;
    }
    out.push_back(b);
    left -= length;
  }
  return out;
}

// Pieces for every kind are filled in whichever kind is asked for; only the backdrop depends on
// it, and its path stays empty except for `blocked`. At size 44 the unit is 2, so the stop square
// sits at 14.5 and is 15 wide.
HUDStatusLayout hudStatusLayout(HUDStatusKind kind, double size) {
  HUDStatusLayout l;
  const double u = size / 22;
  l.unit = u;
  l.strokeWidth = u;
  if (kind == HUDStatusKind::blocked) {
    l.backdrop = {11 * u - 9.92 * u, 10.75 * u - 9.15 * u, 19.84 * u, 18.3 * u};
    l.backdropPath = hudWarningTriangle(l.backdrop);
  } else {
    l.backdrop = {0, 0, size, size};
  }
  l.check = hudCheck({11.1 * u - 4.5 * u, 11.3 * u - 3.1 * u, 9 * u, 6.2 * u});
  l.checkWidth = 2.3 * u;
  l.stopSquare = {11 * u - 3.75 * u, 11 * u - 3.75 * u, 7.5 * u, 7.5 * u};
  l.stopRadius = 1.8 * u;
  l.bar = {9.7 * u, 7.4 * u, 2.6 * u, 7 * u};
  l.barRadius = 1.3 * u;
  l.dot = {9.6 * u, 15.4 * u, 2.8 * u, 2.8 * u};
  l.ring = {5.5 * u, 5.5 * u, 11 * u, 11 * u};
  l.ringWidth = 1.6 * u;
  // Reads the ring's rectangle, so the ring must be set first.
  l.halfDisc = hudHalfDisc(l.ring);
  // Two bars and a gap, each 2.6 units wide, make 7.8. Starting at 7.1 they end at 14.9, centred
  // on 11.
  const double barsLeft = 11 * u - (2 * 2.6 * u + 2.6 * u) / 2;
  l.pauseBars = {{barsLeft, 11 * u - 4.25 * u, 2.6 * u, 8.5 * u},
                 {barsLeft + 5.2 * u, 11 * u - 4.25 * u, 2.6 * u, 8.5 * u}};
  l.pauseRadius = u;
  l.handSize = 12 * u;
  return l;
}

std::string_view hudOrbImage(ProductState state) {
  switch (state) {
    case ProductState::thinking: return "ReplyOrbThinking";
    case ProductState::researching: return "ReplyOrbResearching";
    case ProductState::working: return "ReplyOrbWorking";
    case ProductState::waiting: return "ReplyOrbWaiting";
  }
  return "ReplyOrbThinking";
}

namespace {

const MotionTrack& orbBreath() {
  static const MotionTrack track{
      {0, 1, MotionEase::easeInOut()}, {50, 1.08, MotionEase::easeInOut()}, {100, 1, MotionEase::linear()}};
  return track;
}

}  // namespace

HUDOrbPose hudOrbPose(bool fast, bool breathes, bool still, double seconds) {
  // A still orb, or a time that isn't finite, takes the pose at second 0.
  const double t = still || !std::isfinite(seconds) ? 0 : seconds;
  HUDOrbPose pose;
  const double speed = fast ? 90 : 45;
  // Whole spans of 8 seconds are dropped first, which keeps the angle small on an absolute clock.
  // Nothing jumps at the wrap, since 8 seconds make one full turn at 45 degrees a second and two
  // at 90. At t = 10 the slow orb stands at 90 degrees.
  pose.angleDegrees = speed * (t - 8 * std::trunc(t / 8));
  if (breathes && !still) {
    const double period = fast ? 1 : 2;
    // The position in the breath is given as a percentage: 1 second into the slow 2-second period
    // is 50, the peak of 1.08. Negative times are held at 0, because fmod would keep their sign
    // and fall before the track.
    pose.scale = orbBreath().value(std::fmod(std::max(t, 0.0), period) / period * 100);
  }
  return pose;
}

// For a word 100 wide the band is 60 wide, and x runs from -60 through 20 at half phase to 100, so
// both ends of the sweep lie wholly outside the word.
HUDShineBand hudShineBand(double wordWidth, double phase) {
  const double band = 0.6 * wordWidth;
  return {(wordWidth + band) * phase - band, band};
}

// The slow track completes its sweep at 40 and holds 1 to the end, which leaves the band parked
// beyond the word between passes. Both tracks are static, so the returned reference stays valid.
const HUDKeyframes& hudShine(HUDState state) {
  const MotionEase start = MotionEase::bezier(0.5, 0, 0.5, 1);
  static const HUDKeyframes slow{{{0, 0, start}, {40, 1, MotionEase::linear()}, {100, 1, MotionEase::linear()}}, 4, true};
  static const HUDKeyframes quick{{{0, 0, start}, {100, 1, MotionEase::linear()}, {100, 1, MotionEase::linear()}}, 2, true};
  // An end state shines slowly while it lingers.
  return showRule(state) == HUDShowRule::end ? slow : quick;
}

double hudCappedWidth(double naturalWidth, std::optional<double> maxWidth) {
  return maxWidth ? std::min(*maxWidth, naturalWidth) : naturalWidth;
}

// The first and last stops share a colour, so both ends of the band match.
const std::vector<HUDGlowStop>& hudGlowStops() {
  static const std::vector<HUDGlowStop> stops{{0.00, {37, 99, 235, 1}}, {0.22, {59, 130, 246, 1}},
                                              {0.42, {139, 92, 246, 1}}, {0.58, {236, 72, 153, 1}},
                                              {0.76, {59, 130, 246, 1}}, {1.00, {37, 99, 235, 1}}};
  return stops;
}

HUDGlow hudGlow(const HUDSpec& measures, bool calm, bool dimmed, double topRadius, double width, double height,
                std::optional<double> seconds) {
  HUDGlow g;
  // Dimming overrides everything, then a missing time gives the resting opacity, and only after
  // that does the pulse apply. A dimmed glow with a time still drifts.
  if (dimmed)
    g.bandOpacity = 0.2;
  else if (!seconds)
    g.bandOpacity = measures.glowRestOpacity;
  else
    g.bandOpacity = (calm ? HUDKeyframes::glowPulseCalm() : HUDKeyframes::glowPulse()).value(*seconds);
  const double drift = seconds ? HUDKeyframes::glowDrift().value(*seconds) : 0;
  g.bandWidth = 1.6 * width;
  g.bandHeight = measures.glowHeight;
  g.bandRadius = measures.glowHeight / 2;
  g.bandBlur = measures.glowBlur;
  // Drift is a fraction of the body's width: at width 200, a drift of 0.1 moves the centre from
  // 100 to 120.
  g.bandCenterX = width / 2 + drift * width;
  // Places the band's top edge `glowTopFromBottom` above the body's bottom, then goes down half a
  // band to its centre.
  g.bandCenterY = height - measures.glowTopFromBottom + measures.glowHeight / 2;
  g.underGlowOpacity = dimmed ? 0.2 : 0.75;
  // The under-glow's corners are 4 tighter than the body's, held at 0 so that a radius of 3
  // doesn't turn negative.
  g.underBottomRadius = std::max(0.0, measures.bottomRadius - 4);
  g.underTopRadius = std::max(0.0, topRadius - 4);
  return g;
}

}  // namespace presentation
