/*
 * Computes the brand mark's geometry, the poses of its motions and the timing of the launch intro,
 * without drawing anything. Time in seconds becomes a percentage, keyframe tracks turn that into a
 * pose, and the geometry and layout functions turn a pose into rectangles and curves. Idle blinks
 * and swims come from a schedule that remembers recent starts and takes over when the welcome or
 * unlock motion ends. The launch state holds the start and ready times and asks the stateless
 * overlay functions for each frame, so its callers must supply times from one clock.
 */
#include "presentation/brand.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

#include "presentation/motion.hpp"

namespace presentation {

namespace {

using Key = MotionTrack::Key;

const MotionEase easeIn = MotionEase::bezier(0.42, 0, 1, 1);
const MotionEase easeOut = MotionEase::easeOut();
const MotionEase easeInOut = MotionEase::easeInOut();
const MotionEase springOut = MotionEase::bezier(0.2, 0.8, 0.2, 1);
const MotionEase reveal = MotionEase::bezier(0.5, 0, 0.2, 1);
const MotionEase wipe = MotionEase::bezier(0.4, 0, 0.2, 1);
const MotionEase linear = MotionEase::linear();

// Length of a cubic segment's centre line, by summing short chords: the
// curve is smooth and short, so 256 chords are exact to well below a pixel.
double cubicLength(BrandPoint a, BrandPoint b, BrandPoint c, BrandPoint d) {
  // Point on the curve for t from 0 to 1: t = 0 gives a, t = 1 gives d, while b and c only pull
  // the line towards them.
  auto at = [&](double t) {
    const double u = 1 - t;
    return BrandPoint{u * u * u * a.x + 3 * u * u * t * b.x + 3 * u * t * t * c.x + t * t * t * d.x,
                      u * u * u * a.y + 3 * u * u * t * b.y + 3 * u * t * t * c.y + t * t * t * d.y};
  };
  double length = 0;
  // Starts at a, so the loop begins with step 1. Chords cut corners, so apart from rounding the
  // sum never exceeds the true length.
  BrandPoint previous = a;
  constexpr int steps = 256;
  for (int i = 1; i <= steps; ++i) {
    const BrandPoint next = at(static_cast<double>(i) / steps);
    length += std::hypot(next.x - previous.x, next.y - previous.y);
    previous = next;
  }
  return length;
}

// Keeps the centre in place: x 0 and width 60 scaled by 0.5 give x 15 and width 30, still centred
// on 30.
BrandRect scaledAbout(BrandRect r, double sx, double sy) {
  return {r.x + r.width * (1 - sx) / 2, r.y + r.height * (1 - sy) / 2, r.width * sx, r.height * sy};
}

// Blink and swim tracks of the idle motion.
const MotionTrack& idleEyeHeight() {
  static const MotionTrack track{{0, 1, easeIn}, {28, 0.08, linear}, {40, 0.08, easeOut}, {100, 1, linear}};
  return track;
}
const MotionTrack& idleEyeDrop() {
  static const MotionTrack track{{0, 0, easeIn}, {28, 0.815, linear}, {40, 0.815, easeOut}, {100, 0, linear}};
  return track;
}
const MotionTrack& idleTail() {
  static const MotionTrack track{{0, 0, easeInOut},
                                 {27.174, -0.209, easeInOut},
                                 {54.348, 0.175, easeInOut},
                                 {78.261, -0.105, easeInOut},
                                 {100, 0, linear}};
  return track;
}

// Returns a percentage, the scale on which the tracks place their keys: 1.4 of 2.8 seconds gives
// 50. Times before the start give 0 and times past the end stay at 100. The duration must be above
// zero.
double fraction(double elapsed, double duration) {
  if (elapsed < 0) return 0;
  return 100 * std::min(1.0, elapsed / duration);
}

}  // namespace

const B2MarkPose& B2MarkPose::rest() {
  static const B2MarkPose pose{};
  return pose;
}

const BrandLockupPose& BrandLockupPose::rest() {
  static const BrandLockupPose pose{};
  return pose;
}

// Measures are given on a 60-unit square and multiplied by s, so size 120 doubles them. Tile
// scale, eye offsets, eye height and smile reveal are worked in here; the tail's angle and scale
// and the opacities of smile and tail are not, and have to be taken from the pose.
B2MarkGeometry b2MarkGeometry(double size, const B2MarkPose& pose) {
  const double s = size / 60;
  B2MarkGeometry g;
  g.unit = s;
  g.tile = scaledAbout({0, 0, size, size}, pose.tileScale, pose.tileScale);
  g.tileCornerRadius = 13.4766 * s * pose.tileScale;
  // Both vertical offsets add up, so a blink's drop and a glance can act at the same time.
  const double eyeY = (20.217 + pose.eyeDY + pose.eyesDY) * s;
  // Eyes shrink towards their own middle: at 0.08 the height of 6.795 units becomes about 0.54.
  g.leftEye = scaledAbout({(18.515 + pose.eyesDX) * s, eyeY, 5.86 * s, 6.795 * s}, 1, pose.eyeScaleY);
  g.rightEye = scaledAbout({(35.625 + pose.eyesDX) * s, eyeY, 5.86 * s, 6.795 * s}, 1, pose.eyeScaleY);
  g.smileImage = {15.056 * s, 33.572 * s, 27 * s, 13 * s};
  g.smileFrom = {16.5235 * s, 35.039 * s};
  // The other curve points are offsets from smileFrom, so moving the start moves the whole smile
  // without changing its length.
  g.smileControl1 = {g.smileFrom.x + 5.2735 * s, g.smileFrom.y + 9.7265 * s};
  g.smileControl2 = {g.smileFrom.x + 16.992 * s, g.smileFrom.y + 12.305 * s};
  g.smileTo = {g.smileFrom.x + 24.1405 * s, g.smileFrom.y + 5.3905 * s};
  g.smileStrokeWidth = 6.1 * s;
  g.smileLength = cubicLength(g.smileFrom, g.smileControl1, g.smileControl2, g.smileTo);
  // Clamped so that a reveal outside 0 to 1 cannot give a negative length or one beyond the curve;
  // 0.5 uncovers half of it.
  g.smileRevealLength = std::clamp(pose.smileReveal, 0.0, 1.0) * g.smileLength;
  // At zero reveal the mask is switched off entirely, rather than relying on a stroke of zero
  // length to show nothing.
  g.smileMaskOpacity = pose.smileReveal > 0 ? 1 : 0;
  g.tailBox = {33.164 * s, 32.93 * s, 15 * s, 15 * s};
  g.tailImage = {g.tailBox.x + 6.408 * s, g.tailBox.y + 0.498 * s, 9 * s, 9 * s};
  return g;
}

BrandRandom BrandRandom::system() {
  // One generator per lockup would each need the system's entropy; a shared
  // engine seeded once is enough for blinking.
  struct Shared {
    // The lambdas of every BrandRandom made here use this one engine, so both take the lock before
    // drawing.
    std::mutex lock;
    std::mt19937_64 engine{std::random_device{}()};
  };
  static Shared shared;
  BrandRandom random;
  random.closed = [](double a, double b) {
    std::lock_guard guard(shared.lock);
    // The range includes 2^53 itself, so both ends can come out: k = 0 gives a and k = 2^53 gives
    // b.
    std::uniform_int_distribution<std::uint64_t> k(0, std::uint64_t{1} << 53);
    return a + (b - a) * static_cast<double>(k(shared.engine)) / static_cast<double>(std::uint64_t{1} << 53);
  };
  random.unit = [] {
    std::lock_guard guard(shared.lock);
    // Dropping 11 of 64 bits leaves 53, which a double holds exactly. The result can be 0 but
    // stays below 1.
    return static_cast<double>(shared.engine() >> 11) / static_cast<double>(std::uint64_t{1} << 53);
  };
  return random;
}

BrandIdleSchedule::BrandIdleSchedule(BrandRandom random, std::optional<double> firstBlink,
                                     std::optional<double> firstSwim)
    : random_(std::move(random)) {
  // A given first time is used as it is and draws no random number; the later ones are still
  // drawn.
  nextBlink_ = firstBlink ? *firstBlink : random_.closed(3, 6);
  nextSwim_ = firstSwim ? *firstSwim : random_.closed(6, 10);
}

// Returns the seconds since the current blink began, or nothing between blinks. Time should not
// run backwards between calls, because starts already passed are used up and old ones are erased.
std::optional<double> BrandIdleSchedule::blinkPhase(double t) {
  // A loop, since a long gap between frames can pass several starts. With next at 4 and t at 4.1,
  // it stores 4 and moves next to somewhere from 7 to 10.
  while (t >= nextBlink_) {
    blinks_.push_back(nextBlink_);
    // About one blink in four is doubled. The second starts 0.32 after the first, whose 0.25
    // seconds are over by then, so the two never overlap.
    if (random_.unit() < 0.25) blinks_.push_back(nextBlink_ + 0.32);
    nextBlink_ += random_.closed(3, 6);
  }
  // A second blink that has not begun has a negative age and therefore stays in the list.
  std::erase_if(blinks_, [t](double b) { return t - b > 1; });
  for (auto b = blinks_.rbegin(); b != blinks_.rend(); ++b) {
    // The first comparison skips such a pending second blink, which would otherwise give a
    // negative phase.
    if (t >= *b && t - *b < 0.25) return t - *b;
  }
  return std::nullopt;
}

// Works like blinkPhase, but without doubles: a swim lasts 0.92 seconds and the gaps drawn here
// are at least 6, so swims do not overlap.
std::optional<double> BrandIdleSchedule::swimPhase(double t) {
  while (t >= nextSwim_) {
    swims_.push_back(nextSwim_);
    nextSwim_ += random_.closed(6, 10);
  }
  std::erase_if(swims_, [t](double s) { return t - s > 2; });
  for (auto s = swims_.rbegin(); s != swims_.rend(); ++s) {
    if (t >= *s && t - *s < 0.92) return t - *s;
  }
  return std::nullopt;
}

// Blink and swim are looked up independently and change different fields, so they may run
// together.
BrandLockupPose BrandIdleSchedule::pose(double t) {
  BrandLockupPose pose = BrandLockupPose::rest();
  if (const auto e = blinkPhase(t)) {
    // The 0.25 seconds of a blink become 0 to 100: 0.07 seconds gives 28, the key where the eye is
    // closed.
    const double p = *e * 4 * 100;
    pose.mark.eyeScaleY = idleEyeHeight().value(p);
    pose.mark.eyeDY = idleEyeDrop().value(p);
  }
  if (const auto e = swimPhase(t)) pose.mark.tailAngle = idleTail().value(*e / 0.92 * 100);
  return pose;
}

BrandLockupPose brandMoodPose(BrandLogoMood mood, double p) {
  BrandLockupPose pose = BrandLockupPose::rest();
  if (mood == BrandLogoMood::lookDown) {
    static const MotionTrack height{{0, 1, easeInOut}, {4.167, 0.9, linear}, {100, 0.9, linear}};
    static const MotionTrack drop{{0, 0, easeInOut}, {4.167, 1.903, linear}, {100, 1.903, linear}};
    pose.mark.eyeScaleY = height.value(p);
    pose.mark.eyeDY = drop.value(p);
  } else {
    static const MotionTrack shake{{0, 0, linear},         {26.667, 0, easeOut},   {28, -6, easeInOut},
                                   {29.333, 6, easeInOut}, {30.667, -4, easeInOut}, {32, 3, easeOut},
                                   {33.333, 0, linear},    {100, 0, linear}};
    pose.markDX = shake.value(p);
  }
  return pose;
}

// The percentage covers 2.8 seconds. The last keys leave the card opaque, unshifted and at full
// scale with the eyes open and the tail straight, so idle motion can follow without a visible
// jump.
BrandLockupPose brandWelcomePose(double p) {
  static const MotionTrack cardOpacity{{0, 0, easeOut}, {15, 1, linear}, {100, 1, linear}};
  static const MotionTrack cardDY{{0, 13.592233009708737, springOut}, {15, 0, linear}, {100, 0, linear}};
  static const MotionTrack cardScale{{0, 0.96, springOut}, {15, 1, linear}, {100, 1, linear}};
  static const MotionTrack tileScale{{0, 0.6, linear}, {3.571, 0.6, springOut}, {17.857, 1, linear}, {100, 1, linear}};
  // Eyes open from 0.3 to 0.48 seconds with a slight overshoot, blink at 1.55 and blink twice in
  // quick succession from 2.2.
  static const MotionTrack eyeScaleY{{0, 0.08, linear},      {10.714, 0.08, easeOut}, {17.143, 1.06, easeInOut},
                                     {20, 1, linear},        {55.357, 1, easeIn},     {57.857, 0.08, linear},
                                     {58.929, 0.08, easeOut}, {64.286, 1, linear},    {78.571, 1, easeIn},
                                     {81.071, 0.08, easeOut}, {85, 1, easeIn},        {87.5, 0.08, easeOut},
                                     {92.857, 1, linear},     {100, 1, linear}};
  // Its keys share their times with the eye height, lowering the eyes as they close. Retime both
  // together, or the eyes drift apart from their blink.
  static const MotionTrack eyeDY{{0, 0.68, linear},      {10.714, 0.68, easeOut}, {17.143, 0, linear},
                                 {55.357, 0, easeIn},    {57.857, 0.68, linear},  {58.929, 0.68, easeOut},
                                 {64.286, 0, linear},    {78.571, 0, easeIn},     {81.071, 0.68, easeOut},
                                 {85, 0, easeIn},        {87.5, 0.68, easeOut},   {92.857, 0, linear},
                                 {100, 0, linear}};
  static const MotionTrack smileOpacity{{0, 0, linear}, {14.286, 0, linear}, {15.714, 1, linear}, {100, 1, linear}};
  static const MotionTrack smileReveal{{0, 0, linear}, {15, 0, reveal}, {29.286, 1, linear}, {100, 1, linear}};
  static const MotionTrack tailOpacity{{0, 0, linear}, {27.857, 0, easeOut}, {32.143, 1, linear}, {100, 1, linear}};
  // The angle and the scale hold their starting values until 27.857, the moment the tail begins to
  // fade in, so the wait is not seen.
  static const MotionTrack tailAngle{{0, -0.873, linear},      {27.857, -0.873, easeOut}, {35.714, 0.14, easeInOut},
                                     {40, 0, linear},          {42.857, 0, easeInOut},    {50.714, -0.209, easeInOut},
                                     {60, 0.14, easeInOut},    {67.857, 0, linear},       {100, 0, linear}};
  static const MotionTrack tailScale{
      {0, 0.35, linear}, {27.857, 0.35, easeOut}, {35.714, 1.06, easeInOut}, {40, 1, linear}, {100, 1, linear}};
  // Width of the wordmark's mask in layout units. The end value reaches well past the 131 units of
  // the wordmark, so nothing stays cut off.
  static const MotionTrack wordmarkWipe{{0, 0.97, linear}, {17.857, 0.97, wipe}, {35, 201.35, linear}, {100, 201.35, linear}};

  BrandLockupPose pose = BrandLockupPose::rest();
  pose.cardOpacity = cardOpacity.value(p);
  pose.cardDY = cardDY.value(p);
  pose.cardScale = cardScale.value(p);
  pose.mark.tileScale = tileScale.value(p);
  pose.mark.eyeScaleY = eyeScaleY.value(p);
  pose.mark.eyeDY = eyeDY.value(p);
  pose.mark.smileOpacity = smileOpacity.value(p);
  pose.mark.smileReveal = smileReveal.value(p);
  pose.mark.tailOpacity = tailOpacity.value(p);
  pose.mark.tailAngle = tailAngle.value(p);
  pose.mark.tailScale = tailScale.value(p);
  pose.wordmarkWipe = wordmarkWipe.value(p);
  return pose;
}

// Gives the one pose to draw when nothing has to move, and nothing when frames must be computed
// over time.
std::optional<BrandLockupPose> brandLockupStillPose(const BrandLockupMotion& motion, bool reduceMotion) {
  using Kind = BrandLockupMotion::Kind;
  // Must come before the next test, which would return the rest pose: with reduced motion a mood
  // shows its final pose, so looking down keeps its lowered eyes.
  if (motion.kind == Kind::mood && reduceMotion) return brandMoodPose(motion.mood, 100);
  if (motion.kind == Kind::none || reduceMotion) return BrandLockupPose::rest();
  return std::nullopt;
}

BrandLockupPose brandLockupPose(const BrandLockupMotion& motion, double e, BrandIdleSchedule& schedule) {
  using Kind = BrandLockupMotion::Kind;
  switch (motion.kind) {
    case Kind::none:
    case Kind::idle:
      return schedule.pose(e);
    case Kind::welcomeIntro:
      // The schedule's clock starts at the end of the intro, so its first blink and swim times
      // count from there: 3.8 seconds in is 1 second of idling.
      if (e >= 2.8) return schedule.pose(e - 2.8);
      return brandWelcomePose(fraction(e, 2.8));
    case Kind::mood:
      // Looking down has no such handover: past six seconds the percentage stays at 100 and the
      // eyes stay lowered.
      if (motion.mood == BrandLogoMood::unlock && e >= 6) return schedule.pose(e - 6);
      return brandMoodPose(motion.mood, fraction(e, 6));
  }
  return BrandLockupPose::rest();
}

BrandLockupLayout brandLockupLayout(double width, bool compact, const BrandLockupPose& pose) {
  BrandLockupLayout layout;
  layout.width = width;
  // An active wipe keeps a width of at least 0.1 units, so the mask never becomes empty. Without a
  // wipe the value is unused and the mask covers the full card area.
  const double wipeWidth = pose.wordmarkWipe ? std::max(0.1, *pose.wordmarkWipe) : 0.0;
  if (!compact) {
    const double u = width / 258.515;
    layout.unit = u;
    layout.height = 92 * u;
    layout.mark = {(pose.markDX + 16) * u, 16 * u, 60 * u, 60 * u};
    layout.wordmark = {96 * u, 33.5 * u, 131 * u, 25 * u};
    layout.wordmarkMask = pose.wordmarkWipe ? BrandRect{94.05 * u, 29.599 * u, wipeWidth * u, 32.07 * u}
                                            : BrandRect{0, 0, 258.515 * u, 92 * u};
  } else {
    const double u = width / 141;
    // The compact wordmark takes 100 of 141 units instead of 131 of 258.515, so it needs a scale
    // of its own.
    const double v = u * 100 / 131;
    // These shifts move the scaled wordmark to x = 38u and y = 14.06u. The mask uses the same
    // scale and shifts, which keeps the wipe aligned with the letters.
    const double dx = 38 * u - 96 * v, dy = 14.06 * u - 33.5 * v;
    layout.unit = u;
    layout.height = 47 * u;
    // markDX is measured on the 60-unit mark and shrinks with it to 28: a shake of -6 becomes -2.8
    // units.
    layout.mark = {28 * pose.markDX / 60 * u, 9.6 * u, 28 * u, 28 * u};
    layout.wordmark = {96 * v + dx, 33.5 * v + dy, 131 * v, 25 * v};
    layout.wordmarkMask = pose.wordmarkWipe ? BrandRect{94.05 * v + dx, 29.599 * v + dy, wipeWidth * v, 32.07 * v}
                                            : BrandRect{dx, dy, 258.515 * v, 92 * v};
  }
  layout.cardScale = pose.cardScale;
  layout.cardOffsetY = pose.cardDY * layout.unit;
  layout.cardOpacity = pose.cardOpacity;
  return layout;
}

namespace {

// Both intros fill this by position, so the member order is the order of the lists below; swapping
// two members would compile and animate the wrong parts.
struct IntroTracks {
  MotionTrack markOpacity, markScale, eyeScaleY, eyeDY, eyesDX, eyesDY, smileOpacity, smileReveal, tailOpacity,
      tailAngle, tailScale;

  LaunchFrame at(double p) const {
    LaunchFrame frame;
    frame.markOpacity = markOpacity.value(p);
    frame.markScale = markScale.value(p);
    frame.pose.eyeScaleY = eyeScaleY.value(p);
    frame.pose.eyeDY = eyeDY.value(p);
    frame.pose.eyesDX = eyesDX.value(p);
    frame.pose.eyesDY = eyesDY.value(p);
    frame.pose.smileOpacity = smileOpacity.value(p);
    frame.pose.smileReveal = smileReveal.value(p);
    frame.pose.tailOpacity = tailOpacity.value(p);
    frame.pose.tailAngle = tailAngle.value(p);
    frame.pose.tailScale = tailScale.value(p);
    return frame;
  }
};

}  // namespace

// The percentage covers 3.3 seconds. The mark fades from 81.818, which is 2.7 seconds, to 89.394.
// At 40.909, or 1.35 seconds, the entrance has settled into an open-eyed rest, which lets
// brandLaunchTimelineTime jump from there to 2.7.
LaunchFrame brandFullIntroFrame(double p) {
  static const IntroTracks tracks{
      {{0, 0, easeOut}, {9.091, 1, linear}, {81.818, 1, easeIn}, {89.394, 0, linear}, {100, 0, linear}},
      {{0, 0.86, springOut}, {13.636, 1, linear}, {81.818, 1, easeIn}, {89.394, 0.92, linear}, {100, 0.92, linear}},
      {{0, 0.08, linear}, {10.606, 0.08, easeOut}, {16.667, 1.06, easeInOut}, {19.697, 1, linear},
       {45.455, 1, easeIn}, {47.727, 0.08, linear}, {48.788, 0.08, easeOut}, {53.939, 1, linear},
       {69.697, 1, easeIn}, {71.818, 0.08, easeOut}, {75.455, 1, easeIn}, {77.576, 0.08, easeOut},
       {82.424, 1, linear}, {100, 1, linear}},
      {{0, 0.7, linear}, {10.606, 0.7, easeOut}, {16.667, 0, linear}, {45.455, 0, easeIn}, {47.727, 0.7, linear},
       {48.788, 0.7, easeOut}, {53.939, 0, linear}, {69.697, 0, easeIn}, {71.818, 0.7, easeOut},
       {75.455, 0, easeIn}, {77.576, 0.7, easeOut}, {82.424, 0, linear}, {100, 0, linear}},
      {{0, 0, linear}, {56.061, 0, easeInOut}, {61.212, 1.2, linear}, {65.455, 1.2, easeInOut}, {69.697, 0, linear},
       {100, 0, linear}},
      {{0, 0, linear}, {56.061, 0, easeInOut}, {61.212, 0.45, linear}, {65.455, 0.45, easeInOut},
       {69.697, 0, linear}, {100, 0, linear}},
      {{0, 0, linear}, {14.545, 0, linear}, {15.758, 1, linear}, {100, 1, linear}},
      {{0, 0, linear}, {15.152, 0, reveal}, {30.303, 1, linear}, {100, 1, linear}},
      {{0, 0, linear}, {28.788, 0, easeOut}, {32.727, 1, linear}, {100, 1, linear}},
      {{0, -0.873, linear}, {28.788, -0.873, easeOut}, {36.364, 0.14, easeInOut}, {40.909, 0, linear},
       {43.939, 0, easeInOut}, {51.515, -0.209, easeInOut}, {60.606, 0.175, easeInOut}, {68.182, -0.105, easeInOut},
       {74.242, 0, linear}, {100, 0, linear}},
      {{0, 0.35, linear}, {28.788, 0.35, easeOut}, {36.364, 1.06, easeInOut}, {40.909, 1, linear}, {100, 1, linear}},
  };
  return tracks.at(p);
}

// Much the same sequence over 1.5 seconds, with the fade running from 88.2 to 96.4, about 1.32 to
// 1.45 seconds. It has key times of its own, so a change to the full intro does not carry over.
LaunchFrame brandShortIntroFrame(double p) {
  static const IntroTracks tracks{
      {{0, 0, easeOut}, {9.8, 1, linear}, {88.2, 1, easeIn}, {96.4, 0, linear}, {100, 0, linear}},
      {{0, 0.86, springOut}, {14.733, 1, linear}, {88.2, 1, easeIn}, {96.4, 0.92, linear}, {100, 0.92, linear}},
      {{0, 0.08, linear}, {11.4, 0.08, easeOut}, {18, 1.06, easeInOut}, {21.267, 1, linear}, {49, 1, easeIn},
       {51.467, 0.08, linear}, {52.6, 0.08, easeOut}, {58.133, 1, linear}, {75.133, 1, easeIn},
       {77.4, 0.08, easeOut}, {81.333, 1, easeIn}, {83.6, 0.08, easeOut}, {88.867, 1, linear}, {100, 1, linear}},
      {{0, 0.7, linear}, {11.4, 0.7, easeOut}, {18, 0, linear}, {49, 0, easeIn}, {51.467, 0.7, linear},
       {52.6, 0.7, easeOut}, {58.133, 0, linear}, {75.133, 0, easeIn}, {77.4, 0.7, easeOut}, {81.333, 0, easeIn},
       {83.6, 0.7, easeOut}, {88.867, 0, linear}, {100, 0, linear}},
      {{0, 0, linear}, {60.4, 0, easeInOut}, {66, 1.2, linear}, {70.533, 1.2, easeInOut}, {75.133, 0, linear},
       {100, 0, linear}},
      {{0, 0, linear}, {60.4, 0, easeInOut}, {66, 0.45, linear}, {70.533, 0.45, easeInOut}, {75.133, 0, linear},
       {100, 0, linear}},
      {{0, 0, linear}, {15.667, 0, linear}, {17, 1, linear}, {100, 1, linear}},
      {{0, 0, linear}, {16.333, 0, reveal}, {32.667, 1, linear}, {100, 1, linear}},
      {{0, 0, linear}, {31, 0, easeOut}, {35.267, 1, linear}, {100, 1, linear}},
      {{0, -0.873, linear}, {31, -0.873, easeOut}, {39.2, 0.14, easeInOut}, {44.067, 0, linear},
       {47.4, 0, easeInOut}, {55.533, -0.209, easeInOut}, {65.333, 0.175, easeInOut}, {73.533, -0.105, easeInOut},
       {80.067, 0, linear}, {100, 0, linear}},
      {{0, 0.35, linear}, {31, 0.35, easeOut}, {39.2, 1.06, easeInOut}, {44.067, 1, linear}, {100, 1, linear}},
  };
  return tracks.at(p);
}

// The fade starts at 1.347 seconds in the short intro and at 2.75 in the full one. contentSettles
// changes just the easing of the full fade, from easeInOut to easeOut, and has no effect on the
// short one.
double brandLaunchBackgroundOpacity(LaunchIntro intro, bool contentSettles, double p) {
  if (intro == LaunchIntro::shortIntro) {
    static const MotionTrack fade{{0, 0, linear}, {89.8, 0, easeOut}, {99.6, 1, linear}, {100, 1, linear}};
    return 1 - fade.value(p);
  }
  if (contentSettles) {
    static const MotionTrack fade{{0, 0, linear}, {83.333, 0, easeOut}, {92.424, 1, linear}, {100, 1, linear}};
    return 1 - fade.value(p);
  }
  static const MotionTrack stay{{0, 1, linear}, {83.333, 1, easeInOut}, {92.424, 0, linear}, {100, 0, linear}};
  return stay.value(p);
}

// Turns elapsed time into a position on the full intro's timeline, so that waiting is stretched or
// skipped. Until content is ready it runs normally and then holds at 2.65, just before the fade at
// 2.7.
double brandLaunchTimelineTime(std::optional<LaunchReadyAt> readyAt, double e) {
  if (!readyAt) return std::min(e, 2.65);
  const double b = readyAt->timeline;
  const double x = e - readyAt->after;
  // Leaves out the stretch from 1.35 to 2.7: 1.34 stays as it is, while 1.45 becomes 2.8.
  auto skipWait = [](double y) { return y < 1.35 ? y : y - 1.35 + 2.7; };
  if (x >= 0) {
    // Ready early jumps ahead to 0.95 and plays on. Ready at 0.5 and asked at 1.0, x is 0.5,
    // giving 1.45 and, after the skip, 2.8.
    if (b < 0.95) return skipWait(x + 0.95);
    if (b < 1.35) return skipWait(x + b);
    // Ready during the skipped stretch goes straight to the fade: ready at 2.0 gives 2.7 at that
    // instant and 3.3 after 0.6 seconds.
    return b < 2.7 ? x + 2.7 : x + b;
  }
  // A time before the ready moment gets the position at which playback will continue, so the
  // result does not run backwards from there.
  if (b < 0.95) return 0.95;
  if (b < 1.35) return b;
  return b < 2.7 ? 2.7 : b;
}

LaunchOverlay brandLaunchOverlayFrame(LaunchIntro intro, double e, std::optional<LaunchReadyAt> readyAt,
                                      bool reduceMotion, bool contentSettles) {
  // The reduced-motion form: mark and background fade together with nothing moving, and handoff is
  // set from the first frame. Clamping keeps early or late times at fully opaque or fully gone.
  auto fadeBy = [](double f) {
    const double q = std::min(1.0, std::max(0.0, f));
    const double c = 1 - easeInOut.progress(q);
    LaunchOverlay overlay;
    overlay.backgroundOpacity = c;
    overlay.frame.markOpacity = c;
    overlay.handoff = true;
    overlay.finished = q >= 1;
    return overlay;
  };
  LaunchOverlay overlay;
  if (intro == LaunchIntro::shortIntro) {
    if (reduceMotion) return fadeBy(e / 0.2);
    const double p = 100 * std::min(1.0, e / 1.5);
    overlay.frame = brandShortIntroFrame(p);
    overlay.backgroundOpacity = brandLaunchBackgroundOpacity(intro, contentSettles, p);
    overlay.handoff = e >= 1.347;
    overlay.finished = e >= 1.5;
    return overlay;
  }
  if (reduceMotion) {
    // The fade counts from the ready moment, not from the start, so a long wait does not shorten
    // it.
    if (readyAt) return fadeBy((e - readyAt->after) / 0.15);
    return overlay;  // the rest pose, opaque, waiting
  }
  const double t = brandLaunchTimelineTime(readyAt, e);
  const double p = 100 * std::min(1.0, t / 3.3);
  overlay.frame = brandFullIntroFrame(p);
  overlay.backgroundOpacity = brandLaunchBackgroundOpacity(intro, contentSettles, p);
  // Both limits are tested on the timeline position, not on elapsed time: while content is not
  // ready, t stops at 2.65 and neither can be reached.
  overlay.handoff = t >= 2.7;
  overlay.finished = t >= 3.3;
  return overlay;
}

}  // namespace presentation

namespace presentation {

// Returns the time at which the caller should call appearWaitEnded, or nothing if intros are
// disabled or one is running.
std::optional<double> BrandLaunchState::appeared(double now) const {
  if (!inputs_.enabled || intro_) return std::nullopt;
  return now + appearDelay;
}

std::optional<double> BrandLaunchState::appearWaitEnded(double now) {
  // Content that became ready during the wait needs no intro, so none is started.
  if (intro_ || isReady_) return std::nullopt;
  return startIntro(inputs_.coldIntro, now);
}

// Returns the time limit at which the caller should call maxDurationEnded with the generation
// current after this call.
double BrandLaunchState::startIntro(LaunchIntro kind, double now) {
  start_ = now;
  // Readiness at time zero makes a full intro begin at 0.95 and skip its wait, lasting about one
  // second in total.
  readyAt_ = kind == LaunchIntro::full && isReady_ ? std::optional<LaunchReadyAt>(LaunchReadyAt{0, 0}) : std::nullopt;
  settled_ = inputs_.contentSettles ? inputs_.reduceMotion : true;
  intro_ = kind;
  handoff_ = false;
  const double h = inputs_.maxDuration ? *inputs_.maxDuration : (kind == LaunchIntro::full ? 4.3 : 1.8);
  // Lies 0.05 after the usual handoff, 2.7 or 1.347, unless a short limit ends the intro sooner: a
  // maxDuration of 1 gives now + 1.05.
  startNotBefore_ = now + std::min(h + 0.05, kind == LaunchIntro::full ? 2.75 : 1.397);
  ++generation_;
  // The wait runs in whole milliseconds.
  return now + std::trunc(h * 1000) / 1000;
}

void BrandLaunchState::maxDurationEnded(int generationThen) {
  // Starting and finishing both advance the generation, so a timer left over from an earlier intro
  // cannot end a newer one.
  if (generationThen == generation_ && intro_) finishIntro();
}

void BrandLaunchState::finishIntro() {
  // A repeated call changes nothing, so the generation moves once per ending.
  if (!intro_) return;
  ++generation_;
  intro_.reset();
  readyAt_.reset();
  settled_ = true;
  handoff_ = false;
}

void BrandLaunchState::readyChanged(bool ready, double now) {
  isReady_ = ready;
  if (!ready) return;
  // The first ready moment of a full intro is kept; a later one would shift the timeline in
  // mid-play. The short intro has a fixed length and does not use it.
  if (intro_ != LaunchIntro::full || readyAt_) return;
  const double e = now - start_;
  // The position is capped at 2.65, where the timeline was holding: ready after 10 seconds stores
  // 10 and 2.65, and the fade begins at once.
  readyAt_ = LaunchReadyAt{e, std::min(e, 2.65)};
  const double t = brandLaunchTimelineTime(readyAt_, e);
  // Ready at 2.0 puts t at 2.7, so the start is allowed 0.05 seconds from now.
  startNotBefore_ = now + std::max(0.0, 2.7 - t) + 0.05;
}

void BrandLaunchState::holdsIntroChanged(bool holds) {
  if (holds && intro_ == LaunchIntro::shortIntro) finishIntro();
}

void BrandLaunchState::tap() {
  // A tap cannot skip the intro while content is still loading, since there would be nothing ready
  // to reveal.
  if (acceptsTaps() && isReady_) finishIntro();
}

// Not a pure query: drawing a frame also records the handoff and ends the intro. If frames stop
// being requested, the time limit is what ends it.
LaunchOverlay BrandLaunchState::frame(double now) {
  if (!intro_) return {};
  const auto overlay =
      brandLaunchOverlayFrame(*intro_, now - start_, readyAt_, inputs_.reduceMotion, inputs_.contentSettles);
  if (overlay.handoff && !handoff_) {
    handoff_ = true;
    settled_ = true;
  }
  // The overlay is already computed, so this call still returns the final frame; later calls
  // return a default overlay.
  if (overlay.finished) finishIntro();
  return overlay;
}

// Scales the ink to the largest size that fits, aligns it left and centres it vertically. Ink at
// 2, 4 sized 50 by 10 in a box of 100 by 40 gets scale 2 and offsets -4 and 2, so it spans 0 to
// 100 and 10 to 30.
InkFit fitInkToBox(const BrandRect& ink, double boxWidth, double boxHeight) {
  // Empty ink would divide by zero below, so it gets the default fit.
  if (ink.width <= 0 || ink.height <= 0) return {};
  const double scale = std::min(boxWidth / ink.width, boxHeight / ink.height);
  return {scale, -ink.x * scale, (boxHeight - ink.height * scale) / 2 - ink.y * scale};
}

}  // namespace presentation
