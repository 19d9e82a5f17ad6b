#pragma once
// The mascot, the logo lockup and the launch intro as pure functions of
// time. Views only draw the poses and rectangles computed here, so every
// animation can be checked frame by frame without a display.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace presentation {

// Distances in units of the mark's 60-unit grid, angles in radians.
struct B2MarkPose {
  double tileScale = 1;
  double eyeScaleY = 1;
  double eyeDY = 0;
  double eyesDX = 0;
  double eyesDY = 0;
  double smileOpacity = 1;
  double smileReveal = 1;
  double tailOpacity = 1;
  double tailAngle = 0;
  double tailScale = 1;
  double faceAngle = 0;
  double smileScaleX = 1;
  double smileScaleY = 1;

  static const B2MarkPose& rest();
  bool operator==(const B2MarkPose&) const = default;
};

struct BrandLockupPose {
  B2MarkPose mark;
  double cardOpacity = 1;
  double cardDY = 0;  // lockup units
  double cardScale = 1;
  std::optional<double> wordmarkWipe;  // lockup units; absent: not masked
  double markDX = 0;                   // mark grid units

  static const BrandLockupPose& rest();
  bool operator==(const BrandLockupPose&) const = default;
};

struct BrandRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const BrandRect&) const = default;
};

// The wordmark's letters scaled so their ink fills its box, as the picture
// of the word framed to that box would: as large as fits without changing
// the letters' proportions, from the leading edge, centred vertically. The
// scale and where the ink rectangle's origin moves.
struct InkFit {
  double scale = 1, dx = 0, dy = 0;
  bool operator==(const InkFit&) const = default;
};
// An empty ink rectangle (a blank word) is left unscaled.
InkFit fitInkToBox(const BrandRect& ink, double boxWidth, double boxHeight);

struct BrandPoint {
  double x = 0, y = 0;
};

// Where each layer of a mark of `size` points lands for a pose. The tile and
// eyes already carry their scales; the smile and fin carry only their frames,
// and the view applies the listed scales, rotations and opacities about the
// given centres.
struct B2MarkGeometry {
  double unit = 1;  // points per grid unit
  BrandRect tile;   // after tileScale about its centre
  double tileCornerRadius = 0;
  BrandRect leftEye, rightEye;  // after eyeScaleY, eyeDY, eyesDX, eyesDY
  BrandRect smileImage;
  // The mask stroke: one cubic segment, drawn from 0 to `smileReveal` of its length.
  BrandPoint smileFrom, smileControl1, smileControl2, smileTo;
  double smileStrokeWidth = 0;
  double smileLength = 0;  // length of the whole stroke's centre line
  double smileRevealLength = 0;
  double smileMaskOpacity = 0;
  BrandRect tailBox;    // the fin's 15-unit box; scale and angle act about its centre
  BrandRect tailImage;  // the fin inside the mark, before the box's scale and angle
};

B2MarkGeometry b2MarkGeometry(double size, const B2MarkPose& pose);

// A uniform random source as the idle motion draws from it. The default is
// seeded from the system's random source.
struct BrandRandom {
  std::function<double(double, double)> closed;  // uniform in [a, b]
  std::function<double()> unit;                   // uniform in [0, 1)
  static BrandRandom system();
};

// Blinks and tail swims on a time line; asks for no timer and catches up
// with any time that has passed. Call with non-decreasing times.
class BrandIdleSchedule {
 public:
  explicit BrandIdleSchedule(BrandRandom random = BrandRandom::system(),
                             std::optional<double> firstBlink = std::nullopt,
                             std::optional<double> firstSwim = std::nullopt);

  std::optional<double> blinkPhase(double t);
  std::optional<double> swimPhase(double t);
  BrandLockupPose pose(double t);

  double nextBlink() const { return nextBlink_; }
  double nextSwim() const { return nextSwim_; }
  const std::vector<double>& blinks() const { return blinks_; }
  const std::vector<double>& swims() const { return swims_; }

 private:
  BrandRandom random_;
  std::vector<double> blinks_, swims_;
  double nextBlink_ = 0, nextSwim_ = 0;
};

enum class BrandLogoMood { unlock, lookDown };

struct BrandLockupMotion {
  enum class Kind { mood, none, idle, welcomeIntro };
  Kind kind = Kind::none;
  BrandLogoMood mood = BrandLogoMood::unlock;  // only for `mood`

  static BrandLockupMotion moodOf(BrandLogoMood m) { return {Kind::mood, m}; }
  bool operator==(const BrandLockupMotion& other) const {
    return kind == other.kind && (kind != Kind::mood || mood == other.mood);
  }
};

BrandLockupPose brandMoodPose(BrandLogoMood mood, double percent);
BrandLockupPose brandWelcomePose(double percent);
// The still pose shown instead of an animation, or nothing when the motion animates.
std::optional<BrandLockupPose> brandLockupStillPose(const BrandLockupMotion& motion, bool reduceMotion);
// The animated pose `elapsed` seconds after the motion's start (negative
// while the start lies ahead).
BrandLockupPose brandLockupPose(const BrandLockupMotion& motion, double elapsed, BrandIdleSchedule& schedule);

// The lockup's layers in points for a width and arrangement; the card's
// scale, offset and opacity act on the whole frame about its centre.
struct BrandLockupLayout {
  double unit = 1;  // points per lockup unit
  double width = 0, height = 0;
  BrandRect mark;       // square; the mark is drawn at mark.width
  BrandRect wordmark;   // the wordmark image
  BrandRect wordmarkMask;  // what of the wordmark shows; the whole frame when unmasked
  double cardScale = 1, cardOffsetY = 0, cardOpacity = 1;
};

BrandLockupLayout brandLockupLayout(double width, bool compact, const BrandLockupPose& pose);

// The launch intro.
enum class LaunchIntro { full, shortIntro };

struct LaunchFrame {
  B2MarkPose pose;
  double markOpacity = 1;
  double markScale = 1;
  bool operator==(const LaunchFrame&) const = default;
};

LaunchFrame brandFullIntroFrame(double percent);   // of 3.3 s
LaunchFrame brandShortIntroFrame(double percent);  // of 1.5 s
double brandLaunchBackgroundOpacity(LaunchIntro intro, bool contentSettles, double percent);

struct LaunchReadyAt {
  double after = 0;     // seconds after the intro's start
  double timeline = 0;  // the intro's time-line position then
  bool operator==(const LaunchReadyAt&) const = default;
};

// Real seconds since the start to the position on the full intro's 3.3 s time line.
double brandLaunchTimelineTime(std::optional<LaunchReadyAt> readyAt, double elapsed);

struct LaunchOverlay {
  double backgroundOpacity = 1;
  LaunchFrame frame;
  bool handoff = false;
  bool finished = false;
};

LaunchOverlay brandLaunchOverlayFrame(LaunchIntro intro, double elapsed, std::optional<LaunchReadyAt> readyAt,
                                      bool reduceMotion, bool contentSettles);

}  // namespace presentation

namespace presentation {

// The launch intro's state over a content view: whether an intro plays,
// where its time line stands, when it hands over and when the lockups may
// start moving. Times are seconds on a monotonic clock that counts through
// sleep; the caller runs the two waits and reports them back.
class BrandLaunchState {
 public:
  struct Inputs {
    bool enabled = true;
    bool contentSettles = false;
    LaunchIntro coldIntro = LaunchIntro::shortIntro;
    std::optional<double> maxDuration = std::nullopt;  // seconds; absent: 4.3 full, 1.8 short
    bool reduceMotion = false;
  };
  static constexpr double appearDelay = 0.4;

  explicit BrandLaunchState(Inputs inputs) : inputs_(inputs) {}

  // The view came on screen: when to call `appearWaitEnded`, or nothing.
  std::optional<double> appeared(double now) const;
  // Starts the cold intro when it is due; then returns when
  // `maxDurationEnded(generation())` is due.
  std::optional<double> appearWaitEnded(double now);
  // Starts an intro; returns when `maxDurationEnded(generation)` is due.
  double startIntro(LaunchIntro kind, double now);
  void maxDurationEnded(int generationThen);
  void finishIntro();
  void readyChanged(bool ready, double now);
  void holdsIntroChanged(bool holds);
  void tap();
  // The overlay at `now`; applies its hand-over and its end. Call only with an intro.
  LaunchOverlay frame(double now);

  std::optional<LaunchIntro> intro() const { return intro_; }
  std::optional<LaunchReadyAt> readyAt() const { return readyAt_; }
  bool settled() const { return settled_; }
  double contentScale() const { return settled_ ? 1.0 : 1.02; }
  // How long the content's settling animation lasts once it hands over.
  double settleSeconds() const { return intro_ == LaunchIntro::full ? 0.3 : 0.15; }
  int generation() const { return generation_; }
  bool isReady() const { return isReady_; }
  // The earliest moment the logo lockups' motions may start; absent until an intro ran.
  std::optional<double> lockupStartNotBefore() const { return startNotBefore_; }
  bool acceptsTaps() const { return intro_ && !handoff_; }

 private:
  Inputs inputs_;
  std::optional<LaunchIntro> intro_;
  double start_ = 0;
  std::optional<LaunchReadyAt> readyAt_;
  bool settled_ = true;
  bool isReady_ = false;
  bool handoff_ = false;
  int generation_ = 0;
  std::optional<double> startNotBefore_;
};

}  // namespace presentation
